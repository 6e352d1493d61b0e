#include "sdist.h"

#include <deque>

#include "QvArtifact.h"
#include "QvKestrin.h"
#include "QvList.h"
#include "QvMonte.h"
#include "Qv.h"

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

void add_to_buffer(seg* s) {
  if (world.b == nullptr) return;
  double l = world.local;
  double xmax = s->x1 > s->x2 ? s->x1 : s->x2, xmin = s->x1 < s->x2 ? s->x1 : s->x2;
  double ymax = s->y1 > s->y2 ? s->y1 : s->y2, ymin = s->y1 < s->y2 ? s->y1 : s->y2;
  // Computed in double and clamped so far-away walls cannot overflow the indices.
  auto lo = [l](double v) {
    long t = trunc_int(v / l);
    return t - 1 < 0 ? 0L : t - 1;
  };
  auto hi = [l](double v, int count) {
    long t = static_cast<long>(trunc_int(v / l + 1)) + 2;
    return t > count ? static_cast<long>(count) : t;
  };
  long i0 = lo(xmin), i1 = hi(xmax, world.x), j0 = lo(ymin), j1 = hi(ymax, world.y);
  for (long i = i0; i < i1; ++i)
    for (long j = j0; j < j1; ++j)
      if (within_dist_to_seg(static_cast<float>(i * l + l / 2), static_cast<float>(j * l + l / 2), s,
                             static_cast<float>(l)))
        push_aptr(s, bucket(static_cast<int>(i), static_cast<int>(j)));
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
