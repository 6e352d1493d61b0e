#include "sdist.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "QvArtifact.h"
#include "QvKestrin.h"
#include "QvList.h"
#include "QvMonte.h"
#include "Qv.h"
#include "beam.h"

simworld world = {0, 0, 0, 0, 0, 0, 0, nullptr, {0, 0, nullptr}};
const float locality = 5000.0f;
buclist* cur_seg_list = nullptr;

// Above this many buckets (a map of roughly 640 by 640 metres) the map is refused
// rather than allocated: each bucket holds 200 pointers.
static const long kMaxBuckets = 16384;
static const int kListMax = 1000;

// The segments of the current map; a deque keeps their addresses while it grows.
static std::deque<seg> segments;

std::mutex& monte_model_mutex() {
  static std::mutex m;
  return m;
}

void reset_world() {
  delete[] world.b;
  world.b = nullptr;
  delete[] world.ss.arr;
  world.ss.arr = nullptr;
  segments.clear();
  cur_seg_list = nullptr;

  world.local = locality;
  double w = world.w > 0 ? world.w : 0, h = world.h > 0 ? world.h : 0;
  int nx = trunc_int(w / locality + 1), ny = trunc_int(h / locality + 1);
  if (static_cast<long>(nx) * ny > kMaxBuckets) {
    qvMessage("Map of %d x %d mm too large for the wall map: no walls kept", trunc_int(w), trunc_int(h));
    nx = ny = 0;
  }
  world.x = nx;
  world.y = ny;
  if (nx * ny > 0) {
    world.b = new buclist[static_cast<size_t>(nx) * ny];
    for (int k = 0; k < nx * ny; ++k) {
      world.b[k].n = 0;
      world.b[k].max = BUCKET_MAX;
    }
  }
  world.ss.n = 0;
  world.ss.max = kListMax;
  world.ss.arr = new void*[kListMax];
}

buclist* bucket(int i, int j) { return &world.b[i + j * world.x]; }

seg* add_to_world(float x1, float y1, float x2, float y2, int edge) {
  segments.emplace_back();
  seg* s = &segments.back();
  s->x1 = x1 - world.x0;
  s->y1 = y1 - world.y0;
  s->x2 = x2 - world.x0;
  s->y2 = y2 - world.y0;
  set_seg_params(s);
  s->edge = edge;
  push_ptr(s, &world.ss);
  add_to_buffer(s);
  return s;
}

namespace {

double point_seg_dist2(double px, double py, const seg* s) {
  double dx = static_cast<double>(s->x2) - s->x1, dy = static_cast<double>(s->y2) - s->y1;
  double l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((px - s->x1) * dx + (py - s->y1) * dy) / l2 : 0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  double ex = s->x1 + t * dx - px, ey = s->y1 + t * dy - py;
  return ex * ex + ey * ey;
}

double point_rect_dist2(double px, double py, double x1, double y1, double x2, double y2) {
  double dx = px < x1 ? x1 - px : (px > x2 ? px - x2 : 0);
  double dy = py < y1 ? y1 - py : (py > y2 ? py - y2 : 0);
  return dx * dx + dy * dy;
}

// Squared distance between the segment and the closed rectangle: 0 when they meet,
// else the nearest of an end to the rectangle and a corner to the segment.
double seg_rect_dist2(const seg* s, double x1, double y1, double x2, double y2) {
  double t0 = 0, t1 = 1, dx = static_cast<double>(s->x2) - s->x1, dy = static_cast<double>(s->y2) - s->y1;
  double p[4] = {-dx, dx, -dy, dy};
  double q[4] = {s->x1 - x1, x2 - s->x1, s->y1 - y1, y2 - s->y1};
  bool meets = true;
  for (int k = 0; k < 4 && meets; ++k) {
    if (p[k] == 0) {
      meets = q[k] >= 0;
    } else {
      double r = q[k] / p[k];
      if (p[k] < 0) t0 = r > t0 ? r : t0;
      else t1 = r < t1 ? r : t1;
      meets = t0 <= t1;
    }
  }
  if (meets) return 0;
  double d = point_rect_dist2(s->x1, s->y1, x1, y1, x2, y2);
  d = std::min(d, point_rect_dist2(s->x2, s->y2, x1, y1, x2, y2));
  d = std::min(d, point_seg_dist2(x1, y1, s));
  d = std::min(d, point_seg_dist2(x2, y1, s));
  d = std::min(d, point_seg_dist2(x1, y2, s));
  return std::min(d, point_seg_dist2(x2, y2, s));
}

// The span of grid coordinates that selects column (or row) i of n: truncation toward
// zero gives the first one the positions above -l as well.
void bucket_span(int i, double l, double* lo, double* hi) {
  *lo = i == 0 ? -l : i * l;
  *hi = (i + 1) * l;
}

// The bucket index whose span holds v, clamped to 0 .. n - 1.
long clamp_index(double v, double l, int n) {
  double f = std::floor(v / l);
  if (!(f > 0)) return 0;
  return f >= n - 1 ? n - 1 : static_cast<long>(f);
}

}  // namespace

void add_to_buffer(seg* s) {
  if (world.b == nullptr) return;
  double l = world.local;
  // A ray starts anywhere in the positions that select a bucket and reaches
  // sonar_out_of_range: the bucket lists every wall within that reach of them. The
  // millimetre beyond it covers the rounding of the single-precision query.
  double reach = static_cast<double>(sonar_out_of_range) + 1;
  double xmax = s->x1 > s->x2 ? s->x1 : s->x2, xmin = s->x1 < s->x2 ? s->x1 : s->x2;
  double ymax = s->y1 > s->y2 ? s->y1 : s->y2, ymin = s->y1 < s->y2 ? s->y1 : s->y2;
  long i0 = clamp_index(xmin - reach, l, world.x), i1 = clamp_index(xmax + reach, l, world.x);
  long j0 = clamp_index(ymin - reach, l, world.y), j1 = clamp_index(ymax + reach, l, world.y);
  for (long i = i0; i <= i1; ++i)
    for (long j = j0; j <= j1; ++j) {
      double x1, x2, y1, y2;
      bucket_span(static_cast<int>(i), l, &x1, &x2);
      bucket_span(static_cast<int>(j), l, &y1, &y2);
      if (seg_rect_dist2(s, x1, y1, x2, y2) <= reach * reach)
        push_aptr(s, bucket(static_cast<int>(i), static_cast<int>(j)));
    }
}

void set_current_segs(float x, float y) {
  cur_seg_list = nullptr;
  if (world.b == nullptr || !(world.local > 0)) return;
  double fi = x / world.local, fj = y / world.local;
  if (!(fi == fi) || !(fj == fj)) return;
  int i = trunc_int(fi), j = trunc_int(fj);
  if (i >= 0 && j >= 0 && i < world.x && j < world.y) cur_seg_list = bucket(i, j);
}

void setup_wall_buckets_locked() {
  QvArtifactList* list = QvArtifactList::current();
  QvVector bounds = list->Bounds();
  world.x0 = static_cast<float>(bounds.x1);
  world.y0 = static_cast<float>(bounds.y1);
  world.w = static_cast<float>(bounds.x2 - bounds.x1);
  world.h = static_cast<float>(bounds.y2 - bounds.y1);
  reset_world();
  int n = 0;
  QvList* arts = list->Artifacts();
  int count = arts != nullptr ? arts->getNum() : 0;
  for (int k = 0; k < count; ++k) {
    QvArtifact* a = static_cast<QvArtifact*>(arts->getObjs()[k]);
    if (a == nullptr || a->type != QV_ART_WALL) continue;
    const QvVector& v = static_cast<QvWall*>(a)->v;
    ++n;
    add_to_world(static_cast<float>(v.x1), static_cast<float>(v.y1), static_cast<float>(v.x2),
                 static_cast<float>(v.y2), 0);
  }
  qvMessage("Loaded %d wall segments", n);
  qvMessage("World size is %d x %d", trunc_int(world.w), trunc_int(world.h));
}

void qvSetupWallBuckets() {
  // The robot lock first (lock order), then the map's own lock, which the worker's
  // weighting holds for its whole pass.
  ZrRobot* robot = Qv::robot();
  if (robot != nullptr) robot->lock();
  {
    std::lock_guard<std::mutex> guard(monte_model_mutex());
    setup_wall_buckets_locked();
  }
  if (robot != nullptr) robot->unlock();
}
