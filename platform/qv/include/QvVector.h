// Two corner points of a rectangle, or the two ends of a segment, in millimetres.
#pragma once

class QvVector {
 public:
  QvVector() : x1(0), y1(0), x2(0), y2(0) {}
  QvVector(double ax1, double ay1, double ax2, double ay2) : x1(ax1), y1(ay1), x2(ax2), y2(ay2) {}

  double x1;
  double y1;
  double x2;
  double y2;
};
