#include "beam.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Qv.h"
#include "sdist.h"
#include "seg.h"
#include "QvMonte.h"
#include "sonar.h"

const float sonar_out_of_range = 3000.0f;
const float sonar_out_of_range2 = 9000000.0f;

static const double kDegToRad = 0.017453292519943295;

// The fan of the query in progress (guarded by the model lock).
static struct {
  float x, y;  // sonar position, grid coordinates
  int n;       // intervals: rays 0 .. n
  float xp[FAN_MAX_RAYS], yp[FAN_MAX_RAYS];
  float r;        // smallest squared distance so far
  double xi, yi;  // its hit point
  float t;        // direction of the wall hit
} fan;

bool sonar_mount(int num, SonarMount* m) {
  ZrRobot* robot = Qv::robot();
  ZrSensorReading* mount = robot != nullptr ? robot->getSonarReading(num) : nullptr;
  if (mount == nullptr) return false;
  m->x = static_cast<float>(mount->getSensorX());
  m->y = static_cast<float>(mount->getSensorY());
  m->dx = static_cast<float>(mount->getSensorDX());
  m->dy = static_cast<float>(mount->getSensorDY());
  return true;
}

SonarMount sonar_mount_seen_from(const SonarMount& m, double takenX, double takenY, double takenTh, double nowX,
                                 double nowY, double nowTh) {
  double c0 = std::cos(nowTh * kDegToRad), s0 = std::sin(nowTh * kDegToRad);
  double wx = takenX - nowX, wy = takenY - nowY;
  double rx = c0 * wx + s0 * wy, ry = -s0 * wx + c0 * wy;
  double d = std::remainder(takenTh - nowTh, 360.0) * kDegToRad;
  double c = std::cos(d), s = std::sin(d);
  return SonarMount{static_cast<float>(rx + c * m.x - s * m.y), static_cast<float>(ry + s * m.x + c * m.y),
                    static_cast<float>(c * m.dx - s * m.dy), static_cast<float>(s * m.dx + c * m.dy)};
}

void setup_sonar(int num, float range, float fx, float fy, float th, float dth, int incs) {
  SonarMount m;
  if (!sonar_mount(num, &m)) {
    fan.r = 10000001.0f;
    fan.n = -1;
    return;
  }
  setup_sonar_at(m, range, fx, fy, th, dth, incs);
}

void setup_sonar_at(const SonarMount& mount, float range, float fx, float fy, float th, float dth, int incs) {
  fan.r = 10000001.0f;
  fan.n = -1;
  if (incs > FAN_MAX_HALF) incs = FAN_MAX_HALF;
  float tr = static_cast<float>(th * kDegToRad);
  float dr = static_cast<float>(dth * kDegToRad);
  float sx = mount.x, sy = mount.y;
  float cphi = mount.dx, sphi = mount.dy;
  float ct = std::cos(tr), st = std::sin(tr);
  fan.x = fx + sx * ct - sy * st;
  fan.y = fy + sx * st + sy * ct;
  fan.n = 2 * incs;
  if (fan.n < 0) return;
  float c0 = std::cos(tr + dr), s0 = std::sin(tr + dr);
  float cn = std::cos(tr - dr), sn = std::sin(tr - dr);
  float px = fan.x + range * (cphi * c0 - sphi * s0), py = fan.y + range * (sphi * c0 + cphi * s0);
  float qx = fan.x + range * (cphi * cn - sphi * sn), qy = fan.y + range * (sphi * cn + cphi * sn);
  // The far ends lie evenly spaced on the chord from the first to the last end.
  float stepx = fan.n > 0 ? (qx - px) / fan.n : 0, stepy = fan.n > 0 ? (qy - py) / fan.n : 0;
  for (int k = 0; k <= fan.n; ++k) {
    fan.xp[k] = px;
    fan.yp[k] = py;
    px += stepx;
    py += stepy;
  }
}

// min(p, q) <= v < max(p, q), or p == q.
static inline bool in_span(double v, float p, float q) {
  if (p == q) return true;
  return p < q ? (p <= v && v < q) : (q <= v && v < p);
}

// The crossing of each ray with the wall is found and placed in double precision from
// the end points themselves. A ray within a few thousandths of a degree of an axis spans
// only a few hundredths of a millimetre along that axis; in single precision, or from
// line coefficients rounded to single precision, its crossing rounds onto or beyond its
// far end there, and the half-open span test then drops a wall well inside reach.
float check_seg(const seg* s) {
  if (s == nullptr) return fan.r;
  const double x = fan.x, y = fan.y;
  const double wx = static_cast<double>(s->x2) - s->x1, wy = static_cast<double>(s->y2) - s->y1;
  const double ox = static_cast<double>(s->x1) - x, oy = static_cast<double>(s->y1) - y;
  const double along = ox * wy - oy * wx;  // the ray's parameter at the crossing, times det
  for (int k = 0; k <= fan.n; ++k) {
    const double dx = fan.xp[k] - x, dy = fan.yp[k] - y;
    const double det = dx * wy - dy * wx;
    // A ray parallel to the wall's line has no crossing; its candidate is the grid origin.
    double xx = 0, yy = 0;
    if (det != 0) {
      const double t = along / det;
      xx = x + t * dx;
      yy = y + t * dy;
    }
    if (!in_span(xx, fan.x, fan.xp[k]) || !in_span(yy, fan.y, fan.yp[k]) || !in_span(xx, s->x1, s->x2) ||
        !in_span(yy, s->y1, s->y2))
      continue;
    const double d2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
    if (d2 < fan.r) {
      fan.r = static_cast<float>(d2);
      fan.xi = xx;
      fan.yi = yy;
      fan.t = s->th;
    }
  }
  return fan.r;
}

float return_seg_ang() {
  float dir = static_cast<float>(std::atan2(fan.yi - fan.y, fan.xi - fan.x));
  double s = norm_seg_angle(fan.t - dir);
  if (s > 3.141592653589793 / 2) s = 3.141592653589793 - s;
  double e = 90 - s * 57.29577951308232;
  return static_cast<float>(std::fabs(e));
}

void sonar_values(int n, float x, float y, float th, float* d, float* a) {
  SonarMount m;
  if (!sonar_mount(n, &m)) {
    *d = sonar_out_of_range;
    *a = 0;
    return;
  }
  sonar_values_at(m, x, y, th, d, a);
}

void sonar_values_at(const SonarMount& mount, float x, float y, float th, float* d, float* a) {
  float res = sonar_out_of_range2;
  x -= world.x0;
  y -= world.y0;
  setup_sonar_at(mount, sonar_out_of_range, x, y, th, qvFanHalfAngle, qvFanHalfNum);
  if (fan.n >= 0) {
    // The bucket of the point the rays start from (the sonar, not the robot's centre)
    // holds every wall they can reach. A start beyond every bucket tests all walls.
    set_current_segs(fan.x, fan.y);
    // A hit lies within the box of the fan and within the box of the wall: a wall
    // whose box misses the fan's by more than rounding (10 mm) is skipped untested.
    // Buckets list the walls of a whole 5000 mm square and its reach; most of them lie
    // outside a narrow fan.
    float x1 = fan.x, x2 = fan.x, y1 = fan.y, y2 = fan.y;
    for (int k = 0; k <= fan.n; ++k) {
      x1 = std::min(x1, fan.xp[k]);
      x2 = std::max(x2, fan.xp[k]);
      y1 = std::min(y1, fan.yp[k]);
      y2 = std::max(y2, fan.yp[k]);
    }
    x1 -= 10;
    y1 -= 10;
    x2 += 10;
    y2 += 10;
    auto test = [&](const seg* s) {
      if (std::max(s->x1, s->x2) < x1 || std::min(s->x1, s->x2) > x2 || std::max(s->y1, s->y2) < y1 ||
          std::min(s->y1, s->y2) > y2)
        return;
      res = check_seg(s);
    };
    if (cur_seg_list != nullptr) {
      for (int k = 0; k < cur_seg_list->n; ++k) test(cur_seg_list->segs[k]);
    } else if (world.b != nullptr) {
      for (int k = 0; k < world.ss.n; ++k) test(static_cast<const seg*>(world.ss.arr[k]));
    }
  }
  if (res >= sonar_out_of_range2) {
    *d = sonar_out_of_range;
    *a = 0;
  } else {
    *d = std::sqrt(res);
    *a = return_seg_ang();
  }
}

void qvGetNearestWall(float x, float y, float th, int snum, float* d, float* a) {
  float dd, aa;
  {
    std::lock_guard<std::mutex> guard(monte_model_mutex());
    sonar_values(snum, x, y, th, &dd, &aa);
  }
  // A script may pass a null pointer for a value it does not want.
  if (d != nullptr) *d = dd;
  if (a != nullptr) *a = aa;
}
