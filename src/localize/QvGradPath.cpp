// The gradient of the goal cost, the descent along it (look-ahead point, path checks,
// the path as a list) and the drawing of the planner's layers.
#include <algorithm>
#include <cmath>
#include <utility>

#include "QvGrad.h"

namespace {

const float kFlat = 100.0f;  // a larger one-sided difference is taken as 0

ZrPose robotPose() {
  QvRobot* r = Qv::robot();
  return r != nullptr ? r->getPose() : ZrPose(0, 0, 0);
}

float clipped(float d) { return (d > kFlat || d < -kFlat) ? 0.0f : d; }

}  // namespace

// Central differences scaled by the larger component. Neighbours outside the window
// read as unreached, so they drop out like any far larger cost.
void QvGradGrid::gradOf(int k) {
  int X = xsize, n = xsize * ysize, ix = k % X;
  const float far = 1000.0f;
  float c = cost[k];
  float below = k - X >= 0 ? cost[k - X] : far;
  float above = k + X < n ? cost[k + X] : far;
  float left = ix > 0 ? cost[k - 1] : far;
  float right = ix < X - 1 ? cost[k + 1] : far;
  float dl = clipped(c - left), dr = clipped(c - right);
  float db = clipped(c - below), da = clipped(c - above);
  float gx = dl - dr, gy = db - da;
  float m = std::fabs(gx) > std::fabs(gy) ? std::fabs(gx) : std::fabs(gy);
  if (m == 0) m = 1;
  gradx[k] = gx / m;
  grady[k] = gy / m;
}

void QvGradGrid::Grad(int k) {
  if (gradx == nullptr || grady == nullptr) {
    qvMessage("incorrect NULL in QvGradGrid::Grad");
    return;
  }
  if (gradx[k] != 0 || grady[k] != 0) return;
  gradOf(k);
}

void QvGradGrid::Gradient() {
  if (gradx == nullptr || grady == nullptr) return;
  for (int i = 1; i < xsize - 1; ++i)
    for (int j = 1; j < ysize - 1; ++j) gradOf(j * xsize + i);
}

// Bilinear interpolation between the cell of the point and its right, upper and
// upper-right neighbours; a point whose neighbours would lie outside the window gets
// 0, as a point outside it does.
static double interpolate(QvGradGrid* g, float* field, double x, double y, void (QvGradGrid::*grad)(int),
                          const QvCellIndex& ci) {
  float xr = static_cast<float>(x - ci.size.x1), yr = static_cast<float>(y - ci.size.y1);
  int ix = static_cast<int>(xr / ci.gridres);
  int iy = static_cast<int>(yr / ci.gridres);
  float fx = xr - static_cast<float>(ix * ci.gridres);
  float fy = yr - static_cast<float>(iy * ci.gridres);
  if (ix < 0 || ix >= ci.xsize - 1 || iy < 0 || iy >= ci.ysize - 1) return 0;
  int X = ci.xsize;
  int k = iy * X + ix;
  (g->*grad)(k);
  (g->*grad)(k + 1);
  (g->*grad)(k + X);
  (g->*grad)(k + X + 1);
  float tx = static_cast<float>(fx * ci.igridres), ty = static_cast<float>(fy * ci.igridres);
  float a = field[k] * (1 - tx) + field[k + 1] * tx;
  float b = field[k + X] * (1 - tx) + field[k + X + 1] * tx;
  return a * (1 - ty) + b * ty;
}

double QvGradGrid::GradValX(double x, double y) {
  if (gradx == nullptr) return 0;
  return interpolate(this, gradx, x, y, &QvGradGrid::Grad, *this);
}

double QvGradGrid::GradValY(double x, double y) {
  if (grady == nullptr) {
    qvMessage("Incorrect NULL for grady in QvGradGrid::GradValY");
    return 0;
  }
  return interpolate(this, grady, x, y, &QvGradGrid::Grad, *this);
}

// A descent that bounces without stalling would otherwise run for as many steps as a
// script set; no path needs more steps than the window has cells.
int QvGradGrid::descentLimit() const { return std::min(pnum, xsize * ysize); }

// The one descent down the gradient, shared by the look-ahead point, the path check, the
// drawn path and BuildPath, and so bounded alike: from (x, y), step by step, until it
// stands in the goal's cell (DESCENT_GOAL), outside the window (DESCENT_OUT, also when
// the goal is), on a flat spot (DESCENT_STALL), after descentLimit() steps
// (DESCENT_LIMIT), or until step(from x, from y, to x, to y), called after each move,
// returns false (DESCENT_FAR). (x, y) is left at the last point reached.
template <class Step>
QvGradGrid::DescentEnd QvGradGrid::descend(double& x, double& y, Step step) {
  int gk = grid_index(goal.getX(), goal.getY());
  if (gk < 0) return DESCENT_OUT;
  int k = grid_index(x, y);
  for (int count = 0, limit = descentLimit();; ++count) {
    if (k < 0) return DESCENT_OUT;
    if (k == gk) return DESCENT_GOAL;
    if (count >= limit) return DESCENT_LIMIT;
    double sx = GradValX(x, y) * gridres, sy = GradValY(x, y) * gridres;
    if (sx == 0 && sy == 0) return DESCENT_STALL;
    double px = x, py = y;
    x -= sx;
    y -= sy;
    if (!step(px, py, x, y)) return DESCENT_FAR;
    k = grid_index(x, y);
  }
}

bool QvGradGrid::CalcPathPoint(double dist, ZrPose& out) {
  ZrPose start = robotPose();
  return CalcPathPoint(dist, start, out);
}

bool QvGradGrid::CalcPathPoint(double dist, ZrPose& start, ZrPose& out) {
  return FindPathPoint(dist, start, out) == DESCENT_FAR;
}

QvGradGrid::DescentEnd QvGradGrid::FindPathPoint(double dist, ZrPose& start, ZrPose& out) {
  double x0 = start.getX(), y0 = start.getY(), x = x0, y = y0;
  DescentEnd end = descend(x, y, [&](double, double, double nx, double ny) {
    return !((x0 - nx) * (x0 - nx) + (y0 - ny) * (y0 - ny) > dist * dist);
  });
  if (end == DESCENT_FAR || end == DESCENT_STALL) {
    out.setX(x);
    out.setY(y);
  }
  return end;
}

bool QvGradGrid::CheckCompletePath() {
  if (useStraightLine) return CheckCompletePathStraight();
  double x1 = size.x1, y1 = size.y1, x2 = size.x2, y2 = size.y2;
  if (grid_index(goal.getX(), goal.getY()) < 0) return false;
  ZrPose r = robotPose();
  double x = r.getX(), y = r.getY();
  descend(x, y, [&](double, double, double nx, double ny) {
    return !(std::fabs(nx - x2) < 500 || std::fabs(nx - x1) < 500 || std::fabs(ny - y2) < 500 ||
             std::fabs(ny - y1) < 500);
  });
  double dx = x - goal.getX(), dy = y - goal.getY();
  return dx * dx + dy * dy < 40000;
}

bool QvGradGrid::CheckCompletePathStraight() {
  ZrPose r = robotPose();
  double rx = r.getX(), ry = r.getY(), gx = goal.getX(), gy = goal.getY();
  double th = std::atan2(gy - ry, gx - rx);
  double c = std::cos(th) * gridres, s = std::sin(th) * gridres;
  double dist = ZrMath::distanceBetween(rx, ry, gx, gy);
  if (!(dist > gridres) || acc == nullptr) return true;
  // Points outside the window are never tested, so only the steps whose points can
  // fall inside it are walked (one step of slack each side): a goal far away costs
  // no more than the window's cells, and no step lies beyond the goal.
  double lo = 0, hi = dist / gridres;
  auto clip = [&](double p0, double d, double a, double b) {
    if (d == 0) {
      if (p0 < a || p0 >= b) hi = -1;
      return;
    }
    double t1 = (a - p0) / d, t2 = (b - p0) / d;
    if (t1 > t2) std::swap(t1, t2);
    lo = std::max(lo, t1 - 1);
    hi = std::min(hi, t2 + 1);
  };
  clip(rx, c, size.x1, size.x1 + xsize * gridres);
  clip(ry, s, size.y1, size.y1 + ysize * gridres);
  if (!(lo <= hi)) return true;
  double first = std::ceil(lo);
  long n = static_cast<long>(std::min(hi - first, 4.0 * (xsize + ysize) + 4));
  for (long j = 0; j <= n; ++j) {
    double x = rx + (first + j) * c, y = ry + (first + j) * s;
    if (!(ZrMath::distanceBetween(x, y, gx, gy) > gridres)) break;
    int k = grid_index(x, y);
    if (k > 0 && acc[k] < 0.001f) return false;
  }
  return true;
}

void QvGradGrid::BuildPath(std::list<ZrPose*>* path) {
  if (path == nullptr) {
    qvMessage("QvGradGrid called with NULL path pointer.");
    return;
  }
  for (ZrPose* p : *path) delete p;
  path->clear();
  if (grid_index(goal.getX(), goal.getY()) < 0) return;
  ZrPose r = robotPose();
  double x = r.getX(), y = r.getY();
  // Each point a step starts from, and the flat spot where a stalled descent ends.
  DescentEnd end = descend(x, y, [&](double px, double py, double, double) {
    path->push_front(new ZrPose(px, py, 0));
    return true;
  });
  if (end == DESCENT_STALL) path->push_front(new ZrPose(x, y, 0));
}

void QvGradGrid::draw(QvWin* win) {
  if (win == nullptr) return;
  double x1 = size.x1, y1 = size.y1, x2 = size.x2, y2 = size.y2;
  win->PenColor(1);
  if (doGoal || goalStatus == 4) {
    win->Vector(x1, y1, x1, y2);
    win->Vector(x1, y1, x2, y1);
    win->Vector(x2, y2, x1, y2);
    win->Vector(x2, y2, x2, y1);
  }
  if (displayGoal) {
    win->Rectangle(goal.getX() - 50, goal.getY() - 50, goal.getX() + 50, goal.getY() + 50);
    win->Rectangle(goal2.getX() - 50, goal2.getY() - 50, goal2.getX() + 50, goal2.getY() + 50);
  }
  if (displayAcc && acc != nullptr) {
    win->PenColor(0);
    for (int j = 0; j < ysize; ++j) {
      for (int i = 0; i < xsize; ++i) {
        float a = acc[j * xsize + i];
        if (!(a < 1)) continue;
        double side = (1 - a) * gridres;
        win->CRectangle(x1 + i * gridres, y1 + j * gridres, side, side);
      }
    }
  }
  if (displayGrad && gradx != nullptr && grady != nullptr) {
    Gradient();
    win->PenColor(5);
    for (int i = 1; i < xsize - 1; ++i) {
      for (int j = 1; j < ysize - 1; ++j) {
        int k = j * xsize + i;
        if (gradx[k] == 0 && grady[k] == 0) continue;
        double px = x1 + i * gridres, py = y1 + j * gridres;
        win->Vector(px, py, px + gradx[k] * 0.6 * gridres, py + grady[k] * 0.6 * gridres);
      }
    }
  }
  win->PenColor(0);
  ZrPose r = robotPose();
  if (displayPath && useStraightLine) {
    if (CheckCompletePath()) {
      win->PenColor(1);
      win->Vector(r.getX(), r.getY(), goal.getX(), goal.getY());
    }
  } else if (displayPath) {
    if (grid_index(goal.getX(), goal.getY()) < 0) return;
    win->PenColor(1);
    // The drawn path is the planning step's descent, bounded alike: the window thread
    // draws it while it holds the robot lock.
    double x = r.getX(), y = r.getY();
    descend(x, y, [&](double px, double py, double nx, double ny) {
      win->Vector(px, py, nx, ny);
      return true;
    });
    win->PenColor(2);
    if (pathFlag) win->Vector(r.getX(), r.getY(), pathPoint.getX(), pathPoint.getY());
  }
  win->PenColor(0);
}
