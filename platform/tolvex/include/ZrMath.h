// Angle and distance helpers in degrees, shared by every client-side plug-in.
#pragma once

#include <cmath>

class ZrMath {
 public:
  // Folds an angle into (-180, 180]; 180 stays 180 and -180 becomes 180.
  static double fixAngle(double angle) {
    // The integer steps only hold while the whole part fits 32 bits; beyond that the
    // remainder is taken in floating point so huge values still land in range.
    if (angle >= 2147483648.0 || angle <= -2147483648.0) angle = std::fmod(angle, 360.0);
    if (angle >= 360) {
      int i = static_cast<int>(angle);
      int n = i / 360;
      angle = angle - 360.0 * n;
    }
    if (angle < -360) {
      int i = static_cast<int>(angle);
      int n = -(i / 360);
      angle = angle + 360.0 * n;
    }
    if (angle <= -180) angle = angle + 360;
    if (angle > 180) angle = angle - 360;
    return angle;
  }
  static double addAngle(double a, double b) { return fixAngle(a + b); }
  static double subAngle(double a, double b) { return fixAngle(a - b); }
  static double degToRad(double deg) { return deg * 3.141592653589793 / 180; }
  static double radToDeg(double rad) { return rad * 180 / 3.141592653589793; }
  static double cos(double deg) { return std::cos(degToRad(deg)); }
  static double sin(double deg) { return std::sin(degToRad(deg)); }
  static double fabs(double x) { return x < 0 ? -x : x; }
  // floor(x + 0.49): a fraction of exactly one half rounds down.
  static int roundInt(double x) { return static_cast<int>(std::floor(x + 0.49)); }
  static double distanceBetween(double x1, double y1, double x2, double y2) {
    return std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2));
  }
};
