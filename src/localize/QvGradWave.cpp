// Wavefronts of the planner grid: the obstacle wave that gives every cell its
// traversability, and the goal wave that gives it its travel cost to the goal. Both use
// the interpolated wavefront update, which approximates straight-line travel across
// the cells from a cell's cheapest horizontal and cheapest vertical neighbour.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "QvGrad.h"

namespace {
const float kUnreached = 1000.0f;
}

// Seeds cell k at cost 1 and queues its open neighbours for the next wave. There is no
// column test: the end cells of the neighbouring rows are border cells.
void QvGradGrid::seed(int k) {
  int X = xsize, n = xsize * ysize;
  if (k < 0 || k >= n) return;
  cost[k] = 1.0f;
  const int nb[4] = {k - X, k + X, k + 1, k - 1};
  for (int m : nb) {
    if (m < 0 || m >= n || !(acc[m] > 0) || done[m] || wp_end >= gridsize) continue;
    done[m] = true;
    wp[wp_end++] = m;
  }
}

void QvGradGrid::Reset() {
  if (gridsize == 0) return;
  int X = xsize, Y = ysize, n = X * Y;
  if (acc != nullptr)
    for (int k = 0; k < n; ++k) acc[k] = 1.0f;
  w_end = wp_end = wshunt_end = 0;
  w = wf1;
  wp = wf2;
  wshunt = wf3;
  thresh = 10.0f;
  if (done == nullptr) {
    std::printf("Incorrect NULLs in QvGradGrid::Reset, failing reset\n");
    std::fflush(stdout);
    return;
  }
  for (int k = 0; k < n; ++k) done[k] = false;
  if (n == 0) return;

  const unsigned char* map = nullptr;
  int mx = 0, my = 0, cx = 0, cy = 0;
  if ((useArtifacts || useGridMap) && costGrid != nullptr && costGrid->grid != nullptr) {
    map = costGrid->grid;
    mx = costGrid->xsize;
    my = costGrid->ysize;
    // The cost map may have changed since the window was laid; cells of the window
    // beyond the cost map count as free. The map cell under the window's corner may lie
    // left of or below the map (a negative column or row): window cell (i, j) is map
    // cell (cx + i, cy + j) all the same, at the same world position.
    costGrid->grid_coords(size.x1, size.y1, &cx, &cy);
  }
  if (map != nullptr) {
    for (int j = 0; j < Y; ++j) {
      for (int i = 0; i < X; ++i) {
        int k = j * X + i;
        gradx[k] = 0;
        grady[k] = 0;
        cost[k] = kUnreached;
        int ci = cx + i, cj = cy + j;
        if (ci >= 0 && cj >= 0 && ci < mx && cj < my && map[cj * mx + ci] != 0) seed(k);
      }
    }
  } else {
    for (int i = 0; i < X; ++i) {
      for (int j = 0; j < Y; ++j) {
        int k = j * X + i;
        gradx[k] = 0;
        grady[k] = 0;
        cost[k] = kUnreached;
      }
    }
  }
  // The outermost ring is blocked and seeded; the order per side matters for which
  // ring cells get queued before they are blocked (they leave the queue unused).
  for (int i = 0; i < X; ++i) {
    acc[i] = 0;
    seed(i);
  }
  for (int i = 0; i < X; ++i) {
    int k = (Y - 1) * X + i;
    seed(k);
    acc[k] = 0;
  }
  for (int j = 0; j < Y; ++j) {
    seed(j * X);
    acc[j * X] = 0;
  }
  for (int j = 0; j < Y; ++j) {
    int k = j * X + X - 1;
    acc[k] = 0;
    seed(k);
  }
}

void QvGradGrid::CalcCost(int k) {
  int X = xsize, n = xsize * ysize;
  float b = cost[k - X], t = cost[k + X], l = cost[k - 1], r = cost[k + 1];
  float ay = b < t ? b : t;
  float ax = l < r ? l : r;
  if (!(acc[k] > 0)) return;
  float C = (1.0f - acc[k]) * 10.0f + 1.0f;
  float lo = ax < ay ? ax : ay;
  float d = std::fabs(ax - ay);
  float G;
  if (d >= 1.0f)
    G = lo + C;
  else
    G = lo + C * cos_arr[1023 - static_cast<int>(d * 1024.0f)];
  if (G > kUnreached) G = kUnreached;
  if (!(G < cost[k])) return;
  cost[k] = G;
  float L = G + 0.01f;
  int* q;
  int* qend;
  if (obcost || L < thresh) {
    q = wp;
    qend = &wp_end;
  } else {
    q = wshunt;
    qend = &wshunt_end;
  }
  const int nb[4] = {k + 1, k - X, k + X, k - 1};
  const float nc[4] = {r, b, t, l};
  for (int i = 0; i < 4; ++i) {
    int m = nb[i];
    if (!(nc[i] > L) || m < 0 || m >= n || !(acc[m] > 0) || done[m] || *qend >= gridsize) continue;
    done[m] = true;
    q[(*qend)++] = m;
  }
}

int QvGradGrid::Propagate(int steps) {
  for (; steps > 0; --steps) {
    if (w_end + wp_end == 0) break;
    for (int i = 0; i < w_end; ++i) done[w[i]] = false;
    for (int i = 0; i < w_end; ++i) CalcCost(w[i]);
    int* tmp = w;
    w = wp;
    wp = tmp;
    w_end = wp_end;
    wp_end = 0;
    if (w_end == 0) {
      thresh += inc_thresh;
      tmp = w;
      w = wshunt;
      wshunt = tmp;
      w_end = wshunt_end;
      wshunt_end = 0;
    }
  }
  return (w_end == 0 && wp_end == 0) ? 1 : 0;
}

void QvGradGrid::Expand(double keepout, double decay) {
  if (gridsize == 0) return;
  int X = xsize, Y = ysize, n = X * Y;
  if (n == 0) return;
  obcost = true;
  // Distances a script set in whole millimetres over 1 mm cells may exceed an int.
  double steps = (keepout + decay) * 3.05;
  Propagate(steps > 0 ? static_cast<int>(std::min(steps, 2147483647.0)) : 0);
  float a = static_cast<float>(keepout);
  float c = static_cast<float>(keepout + decay);
  float ic = 1.0f / c;
  for (int i = 1; i < X - 1; ++i) {
    for (int j = 1; j < Y - 1; ++j) {
      int k = j * X + i;
      float v = cost[k];
      if (v <= a)
        acc[k] = 0;
      else if (v >= c)
        acc[k] = 1;
      else
        acc[k] = 1 - (c - v) * ic;
      cost[k] = kUnreached;
    }
  }
  // The ring is blocked and, unlike its seeding, carries the unreached cost through
  // the goal wave, so that with a small keep-out distance the cells next to it do not
  // take it for a cheap neighbour.
  for (int i = 0; i < X; ++i) {
    acc[i] = 0;
    cost[i] = kUnreached;
  }
  for (int i = 0; i < X; ++i) {
    int k = (Y - 1) * X + i;
    acc[k] = 0;
    cost[k] = kUnreached;
    cost[k + X + 1] = kUnreached;
  }
  for (int j = 0; j < Y; ++j) {
    acc[j * X] = 0;
    cost[j * X] = kUnreached;
    acc[j * X + X - 1] = 0;
    cost[j * X + X - 1] = kUnreached;
  }
  w_end = wp_end = wshunt_end = 0;
  w = wf1;
  wp = wf2;
  wshunt = wf3;
  for (int k = 0; k < n; ++k) done[k] = false;
}

void QvGradGrid::AddGoal() {
  if (gridsize == 0) return;
  int X = xsize, n = xsize * ysize;
  auto seedCell = [&](int ix, int iy) {
    if (!in_bounds(ix, iy)) return;
    int k = iy * X + ix;
    if (k >= 0 && k < n) seed(k);
  };
  int ix, iy, ix2, iy2;
  grid_coords(goal.getX(), goal.getY(), &ix, &iy);
  grid_coords(goal2.getX(), goal2.getY(), &ix2, &iy2);
  int dx = ix2 - ix, dy = iy2 - iy;
  if (dx == 0 && dy == 0) {
    seedCell(ix, iy);
    return;
  }
  int sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
  if (std::abs(dx) > std::abs(dy)) {
    double slope = std::fabs(static_cast<double>(dy) / dx), a = 0;
    for (int s = 0; s <= std::abs(dx); ++s) {
      seedCell(ix, iy);
      ix += sx;
      a += slope;
      if (a >= 1) {
        iy += sy;
        a -= 1;
        seedCell(ix, iy);
      }
    }
  } else {
    double slope = std::fabs(static_cast<double>(dx) / dy), a = 0;
    for (int s = 0; s <= std::abs(dy); ++s) {
      seedCell(ix, iy);
      iy += sy;
      a += slope;
      if (a >= 1) {
        ix += sx;
        a -= 1;
        seedCell(ix, iy);
      }
    }
  }
}

void QvGradGrid::AddGoalPoint(double x, double y) {
  if (gridsize == 0) return;
  int ix, iy;
  if (grid_coords(x, y, &ix, &iy)) seed(iy * xsize + ix);
}
