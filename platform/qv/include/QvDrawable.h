// The base of everything a graphics window draws.
#pragma once
#include "QvVector.h"

class QvWin;

class QvDrawable {
 public:
  QvDrawable() : visible(true), color(0) {}
  virtual ~QvDrawable() {}
  // Draws the object through the window's drawing operations; the base draws nothing.
  virtual void draw(QvWin*) {}

  bool visible;  // a graphics window skips an object whose flag is false
  int color;     // colour index of the graphics toolkit
};
