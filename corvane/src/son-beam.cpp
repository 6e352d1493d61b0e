// The sonar's fan of rays: far ends evenly spaced on the chord between the outer rays.
#include "son-beam.h"

#include <cmath>

#include "loadfile.h"
#include "seg.h"
#include "simdefs.h"

namespace {
float x, y;  // transducer position in the world
int n;       // intervals of the fan: rays 0..n
float sa[SONAR_FAN_MAX], sb[SONAR_FAN_MAX], sc[SONAR_FAN_MAX];
float xp[SONAR_FAN_MAX], yp[SONAR_FAN_MAX];
float r;       // smallest squared distance so far
float xi, yi;  // the hit that gave it
float t;       // direction of its wall

// Exact bounds: a ray or wall that is exactly vertical or horizontal passes its own test.
bool in_span(float v, float p, float q) {
  if (p == q) return true;
  float lo = p < q ? p : q;
  float hi = p < q ? q : p;
  return lo <= v && v < hi;
}
}  // namespace

void setup_sonar(int num, float range, float fx, float fy, float th, float dth, int incs) {
  if (num < 0 || num >= SONAR_MAX) num = 0;
  if (incs < 0) incs = 0;
  if (incs > (SONAR_FAN_MAX - 1) / 2) incs = (SONAR_FAN_MAX - 1) / 2;
  n = 2 * incs;
  const float* row = sonar_spec_array[num];
  float sx = row[0], sy = row[1], cphi = row[2], sphi = row[3];
  float cth = std::cos(th), sth = std::sin(th);
  x = fx + sx * cth - sy * sth;
  y = fy + sx * sth + sy * cth;
  float cp = std::cos(th + dth), sp = std::sin(th + dth);
  float cm = std::cos(th - dth), sm = std::sin(th - dth);
  float px = x + range * (cphi * cp - sphi * sp);
  float py = y + range * (sphi * cp + cphi * sp);
  float qx = x + range * (cphi * cm - sphi * sm);
  float qy = y + range * (sphi * cm + cphi * sm);
  float stepx = n > 0 ? (qx - px) / n : 0;
  float stepy = n > 0 ? (qy - py) / n : 0;
  for (int k = 0; k <= n; k++) {
    xp[k] = px;
    yp[k] = py;
    sa[k] = y - py;
    sb[k] = px - x;
    sc[k] = x * py - y * px;
    px += stepx;
    py += stepy;
  }
  r = 10000001.0f;
}

float check_seg(const seg* s) {
  for (int k = 0; k <= n; k++) {
    float det = s->b * sa[k] - s->a * sb[k];
    // A ray parallel to the wall's line meets it nowhere (or along it): no echo. Testing a
    // stand-in point instead would echo from the world's origin.
    if (det == 0) continue;
    float xx = (sb[k] * s->c - s->b * sc[k]) / det;
    float yy = (s->a * sc[k] - sa[k] * s->c) / det;
    if (!in_span(xx, x, xp[k]) || !in_span(yy, y, yp[k]) || !in_span(xx, s->x1, s->x2) ||
        !in_span(yy, s->y1, s->y2))
      continue;
    float d2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
    if (d2 < r) {
      r = d2;
      xi = xx;
      yi = yy;
      t = s->th;
    }
  }
  return r;
}

float return_seg_ang() {
  float ray = (float)std::atan2((double)yi - y, (double)xi - x);
  float s = norm_seg_angle((double)t - ray);
  return s > (float)(SIM_PI / 2) ? (float)(SIM_PI - s) : s;
}
