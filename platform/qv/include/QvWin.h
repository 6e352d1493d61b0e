// The core drawing interface, implemented by the graphics window of the main window
// plug-in. Every operation here draws nothing until a window overrides it.
#pragma once
#include "QvDrawable.h"
#include "QvList.h"

class ZrPose;
class QvWin;

// Key handler: (FLTK key code, full event state, window); non-zero takes the key.
typedef int (*QvKeyFn)(int key, int state, QvWin* w);
// Mouse handler: (pixel x, pixel y, button bits, modifier bits, window); non-zero
// takes the click.
typedef int (*QvButtonFn)(int x, int y, int buttons, int modifiers, QvWin* w);

class QvWin {
 public:
  QvWin();
  virtual ~QvWin() {}

  // World coordinates in millimetres; the forms with a pose take points relative to
  // it (a null pose meaning the robot's current pose).
  virtual void Vector(double, double, double, double) {}
  virtual void Vector(double, double, double, double, ZrPose*) {}
  virtual void Rectangle(double, double, double, double) {}
  virtual void Rectangle(double, double, double, double, ZrPose*) {}
  virtual void CRectangle(double, double, double, double) {}
  virtual void CRectangle(double, double, double, double, ZrPose*) {}
  virtual void Point(double, double) {}
  virtual void Point(double, double, ZrPose*) {}
  virtual void Polygon(int, double*, double*) {}
  virtual void Circle(double, double, double) {}
  virtual void Circle(double, double, double, ZrPose*) {}
  virtual void Text(const char*, double, double) {}
  virtual void Text(const char*, double, double, ZrPose*) {}
  virtual void Add(QvDrawable*) {}
  virtual void Scale(double) {}
  virtual void Resize(int, int) {}
  virtual void Center(double, double) {}
  virtual void PenColor(int) {}
  virtual void Transform(ZrPose*) {}
  virtual void Rotate(double) {}
  // Stores the world coordinates of pixel (i, j); the base leaves *x and *y alone.
  virtual void Coords(double*, double*, int, int) {}

  // Handlers are called from the first entry to the last. position 0 appends the
  // handler (called after those added before); any other position puts it first.
  void AddKeyHandler(QvKeyFn fn, int position);
  void AddButtonHandler(QvButtonFn fn, int position);

 private:
  void* key_fn_buf[10];
  void* button_fn_buf[10];

 protected:
  QvList keyFnList;     // entries are QvKeyFn
  QvList buttonFnList;  // entries are QvButtonFn
};
