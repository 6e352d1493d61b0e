// Cell index and occupancy grid.
#include "QvGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "QvArtifact.h"
#include "QvKestrin.h"
#include "QvWin.h"
#include "ZrPose.h"

namespace {
// Caps the cell count that CreateGrid accepts at 67,108,864 one-byte cells.
const int kMaxCells = 1 << 26;  // 64 Mi cells
// 46340 × 46340 = 2,147,395,600, which is just under INT_MAX. setSize clamps each side to this,
// and grid_coords clamps columns and rows to it.
const int kMaxSide = 46340;     // so that xsize * ysize fits an int
// CreateGrid refuses sizes at or above kMaxCellSize + 0.5, so the rounded cell size never exceeds
// this.
const int kMaxCellSize = 1000000;  // mm: a kilometre per cell is no map any more
}  // namespace

// The default cell size is 100 mm, and igridres is always its reciprocal. The grid has no cells
// until setSize runs.
QvCellIndex::QvCellIndex() : xsize(0), ysize(0), gridres(100), igridres(0.01) {}

// A refused size keeps both gridres and igridres. This does not recompute xsize or ysize, so
// callers must call setSize afterwards, as CreateGrid does.
void QvCellIndex::setGridRes(int res) {
  if (res < 1) {
    qvMessage("Cell size %d mm refused: it must be at least 1 mm", res);
    return;
  }
  gridres = res;
  igridres = 1.0 / res;
}

// Cells per side are ceil(extent / gridres − 1e-9). The tiny subtraction keeps an exact multiple
// from gaining a cell through rounding: with 100 mm cells, an extent of 1000 gives 10 cells and
// 1050 gives 11. A zero, negative or NaN extent gives 0 cells.
void QvCellIndex::setSize(const QvVector& bounds) {
  size = bounds;
  auto cells = [this](double extent) {
    if (!(extent > 0)) return 0;
    double n = std::ceil(extent / gridres - 1e-9);
    return n > kMaxSide ? kMaxSide : static_cast<int>(n);
  };
  // Expects x1 ≤ x2 and y1 ≤ y2, because a reversed rectangle yields 0 columns or rows. CreateGrid
  // normalises its bounds before calling this.
  xsize = cells(size.x2 - size.x1);
  ysize = cells(size.y2 - size.y1);
}

// Floors the offset from the lower-left corner, so points left of or below the grid land on
// negative cells. For example, x = size.x1 − 1 with 100 mm cells gives floor(−0.01) = −1.
bool QvCellIndex::grid_coords(double x, double y, int* ix, int* iy) const {
  double fx = std::floor((x - size.x1) / gridres);
  double fy = std::floor((y - size.y1) / gridres);
  // Far outside: clamp before converting so the integers stay defined. Up to a grid
  // side (kMaxSide cells) beyond either edge the column and row are the true ones, so
  // another grid can line its cells up with these from a corner outside; a clamped one
  // plus any column or row of a grid still lies outside.
  const double lo = -static_cast<double>(kMaxSide) - 1, hi = static_cast<double>(kMaxSide);
  *ix = static_cast<int>(std::max(lo, std::min(fx, hi)));
  *iy = static_cast<int>(std::max(lo, std::min(fy, hi)));
  return in_bounds(*ix, *iy);
}

// Cells are stored row by row. With xsize 10, column 3 of row 2 is index 23. A point outside the
// grid gives −1.
int QvCellIndex::grid_index(double x, double y) const {
  int ix, iy;
  if (!grid_coords(x, y, &ix, &iy)) return -1;
  return iy * xsize + ix;
}

// grid stays null until CreateGrid runs. A gridsmear of 0 means marks are not spread.
QvGrid::QvGrid()
    : grid(nullptr), gridcells(0), gridsmear(0), gridmax(100), displayGrid(false) {
  color = 4;
}

QvGrid::~QvGrid() { delete[] grid; }

void QvGrid::setGridRes(int res) { QvCellIndex::setGridRes(res); }

// The range matches the unsigned char cells. The new value only takes effect at the next
// CreateGrid or GridSmearDist; cells already marked keep their values.
void QvGrid::GridMaxVal(int v) {
  if (v < 1 || v > 255) {
    qvMessage("Grid value %d refused: it must lie in 1 to 255", v);
    return;
  }
  gridmax = v;
}

namespace {

// Projects the point onto the segment, clamps the projection to the segment's ends, and returns
// the squared distance. For the segment (0,0)–(10,0) and the point (15,3), t = 1.5 is clamped to
// 1, giving 25 + 9 = 34. A zero-length segment measures to its first end.
double segDist2(double px, double py, const QvVector& s) {
  double dx = s.x2 - s.x1, dy = s.y2 - s.y1;
  double l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((px - s.x1) * dx + (py - s.y1) * dy) / l2 : 0;
  t = std::max(0.0, std::min(1.0, t));
  double ex = s.x1 + t * dx - px, ey = s.y1 + t * dy - py;
  return ex * ex + ey * ey;
}

// Liang-Barsky: does the segment meet the closed box?
bool segHitsBox(const QvVector& s, double bx1, double by1, double bx2, double by2) {
  // The segment is parametrised by t in [0,1], with one inequality per box edge. p < 0 means the
  // segment enters across that edge and raises t0; p > 0 means it leaves and lowers t1. p = 0
  // means it runs parallel, and it misses if it starts outside that edge. A single point hits only
  // when every q ≥ 0.
  double t0 = 0, t1 = 1, dx = s.x2 - s.x1, dy = s.y2 - s.y1;
  double p[4] = {-dx, dx, -dy, dy};
  double q[4] = {s.x1 - bx1, bx2 - s.x1, s.y1 - by1, by2 - s.y1};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
    } else {
      double r = q[i] / p[i];
      if (p[i] < 0) t0 = std::max(t0, r);
      else t1 = std::min(t1, r);
      if (t0 > t1) return false;
    }
  }
  return true;
}

}  // namespace

// Validates and rounds the cell size, then sorts the corners. It refuses an oversized grid while
// keeping the old one. Otherwise it allocates zeroed cells, sets each cell touched by a wall to
// gridmax, saves those marks, and reapplies any smear. Returns 0 on success and −1 on refusal.
int QvGrid::CreateGrid(double res, const QvVector& bounds, QvArtifactList* arts, double d2) {
  // Written as a negation so that a NaN size is refused as well.
  if (!(res >= 1)) {
    qvMessage("Cell size %g mm refused: it must be at least 1 mm", res);
    return -1;
  }
  if (!(res < kMaxCellSize + 0.5)) {
    qvMessage("Cell size %g mm refused: it must be at most %d mm", res, kMaxCellSize);
    return -1;
  }
  long r = std::lround(res);
  QvVector b(std::min(bounds.x1, bounds.x2), std::min(bounds.y1, bounds.y2),
             std::max(bounds.x1, bounds.x2), std::max(bounds.y1, bounds.y2));
  // A refused size leaves the grid as it was: cells, cell size and rectangle belong
  // together, and a sample set keeps its samples within that rectangle.
  const double oldres = gridres, oldires = igridres;
  const QvVector oldsize = size;
  const int oldx = xsize, oldy = ysize;
  setGridRes(static_cast<int>(r));
  setSize(b);
  // For example, 10,000 × 10,000 cells is 100,000,000, which exceeds kMaxCells, so every field is
  // restored.
  if (static_cast<long long>(xsize) * ysize > kMaxCells) {
    qvMessage("Grid of %d x %d cells refused: too large; the previous grid is kept", xsize, ysize);
    gridres = oldres;
    igridres = oldires;
    size = oldsize;
    xsize = oldx;
    ysize = oldy;
    return -1;
  }
  // The old cells are freed only after the size check passes.
  delete[] grid;
  gridcells = xsize * ysize;
  // An empty grid still gets one byte, so grid is never null after this. The trailing () zeroes
  // every cell.
  grid = new unsigned char[gridcells > 0 ? gridcells : 1]();
  if (arts != nullptr) {
    QvList* list = arts->Artifacts();
    // d2 is a squared distance. Its root widens the wall's bounding box so that every cell within
    // reach is scanned.
    double reach = d2 > 0 ? std::sqrt(d2) : 0;
    for (int n = 0; n < list->getNum(); ++n) {
      QvArtifact* a = static_cast<QvArtifact*>(list->getObjs()[n]);
      if (a->type != QV_ART_WALL) continue;
      const QvVector& s = static_cast<QvWall*>(a)->v;
      int cx1, cy1, cx2, cy2;
      grid_coords(std::min(s.x1, s.x2) - reach, std::min(s.y1, s.y2) - reach, &cx1, &cy1);
      grid_coords(std::max(s.x1, s.x2) + reach, std::max(s.y1, s.y2) + reach, &cx2, &cy2);
      // A wall wholly outside the grid leaves cx1 > cx2 or cy1 > cy2 after clipping, so the loops
      // below do not run.
      cx1 = std::max(cx1, 0);
      cy1 = std::max(cy1, 0);
      cx2 = std::min(cx2, xsize - 1);
      cy2 = std::min(cy2, ysize - 1);
      for (int iy = cy1; iy <= cy2; ++iy) {
        for (int ix = cx1; ix <= cx2; ++ix) {
          double bx = size.x1 + ix * gridres, by = size.y1 + iy * gridres;
          // With d2 > 0, the test is whether the cell's centre lies within reach of the wall.
          // Otherwise it is whether the segment meets the closed cell square.
          bool hit = d2 > 0 ? segDist2(bx + gridres / 2, by + gridres / 2, s) <= d2
                            : segHitsBox(s, bx, by, bx + gridres, by + gridres);
          // Overlapping walls do not add up; the cell simply holds gridmax.
          if (hit) grid[iy * xsize + ix] = static_cast<unsigned char>(gridmax);
        }
      }
    }
  }
  // Keeps the unspread marks so that GridSmearDist can always start from them rather than from
  // values already spread.
  marks_.assign(grid, grid + gridcells);
  if (gridsmear > 0) GridSmearDist(gridsmear);
  return 0;
}

// Two-pass chamfer propagation of "value minus slope times distance".
void QvGrid::GridSmearDist(int d) {
  // The distance is stored even when there is no grid, so the next CreateGrid applies it.
  if (d < 0) {
    qvMessage("Smear distance %d mm refused", d);
    return;
  }
  gridsmear = d;
  if (grid == nullptr || gridcells != xsize * ysize || gridcells == 0) return;
  if (marks_.size() == static_cast<size_t>(gridcells))
    std::copy(marks_.begin(), marks_.end(), grid);
  if (d == 0) return;
  // Value lost per cell of distance, chosen so that gridmax falls to zero at d mm. With gridmax
  // 100, 100 mm cells and d = 500, step is 20 (diagonal 28.28), so a cell three columns from a
  // mark of 100 gets 40.
  double step = gridmax * gridres / d;
  double diag = step * std::sqrt(2.0);
  // Works in doubles so that rounding happens once, not at every hop.
  std::vector<double> v(grid, grid + gridcells);
  auto relax = [&](int ix, int iy, int nx, int ny, double cost) {
    if (nx < 0 || ny < 0 || nx >= xsize || ny >= ysize) return;
    double c = v[ny * xsize + nx] - cost;
    double& me = v[iy * xsize + ix];
    if (c > me) me = c;
  };
  // The forward pass pulls from neighbours already visited: left, above-left, above and
  // above-right. The backward pass pulls from their mirrors. Together they give each cell the
  // largest mark minus step times its 8-neighbour path length.
  for (int iy = 0; iy < ysize; ++iy)
    for (int ix = 0; ix < xsize; ++ix) {
      relax(ix, iy, ix - 1, iy, step);
      relax(ix, iy, ix, iy - 1, step);
      relax(ix, iy, ix - 1, iy - 1, diag);
      relax(ix, iy, ix + 1, iy - 1, diag);
    }
  for (int iy = ysize - 1; iy >= 0; --iy)
    for (int ix = xsize - 1; ix >= 0; --ix) {
      relax(ix, iy, ix + 1, iy, step);
      relax(ix, iy, ix, iy + 1, step);
      relax(ix, iy, ix + 1, iy + 1, diag);
      relax(ix, iy, ix - 1, iy + 1, diag);
    }
  // Rounds to the nearest value and clamps it to 0–255.
  for (int k = 0; k < gridcells; ++k)
    grid[k] = static_cast<unsigned char>(std::max(0.0, std::min(255.0, std::floor(v[k] + 0.5))));
}

// Returns 0 when there is no grid or the point lies outside it.
int QvGrid::GridVal(double x, double y) const {
  if (grid == nullptr) return 0;
  int k = grid_index(x, y);
  if (k < 0 || k >= gridcells) return 0;
  return grid[k];
}

// A coordinate within a of an edge is moved to b inside that edge, each axis on its own. For
// example, with size.x1 = 0, a = 100, b = 300 and x = 50, x becomes 300. The pose is written only
// if something moved.
bool QvGrid::SetBounds(ZrPose& pose, double a, double b) const {
  bool moved = false;
  double x = pose.getX(), y = pose.getY();
  if (x < size.x1 + a) { x = size.x1 + b; moved = true; }
  else if (x > size.x2 - a) { x = size.x2 - b; moved = true; }
  if (y < size.y1 + a) { y = size.y1 + b; moved = true; }
  else if (y > size.y2 - a) { y = size.y2 - b; moved = true; }
  if (moved) {
    pose.setX(x);
    pose.setY(y);
  }
  return moved;
}

// Draws each non-zero cell as a gridres square centred on the cell, then returns the pen to colour
// 0.
void QvGrid::draw(QvWin* w) {
  if (!displayGrid || grid == nullptr || gridcells != xsize * ysize) return;
  w->PenColor(color);
  for (int iy = 0; iy < ysize; ++iy)
    for (int ix = 0; ix < xsize; ++ix)
      if (grid[iy * xsize + ix] > 0)
        w->CRectangle(size.x1 + (ix + 0.5) * gridres, size.y1 + (iy + 0.5) * gridres, gridres, gridres);
  w->PenColor(0);
}
