// The graphics window: world-to-pixel mapping, the QvWin drawing operations, the view
// and its menu, the drive keys and the dispatch of clicks and keys to handlers.
#include "flwin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The project headers come before FLTK's X headers, whose Status macro would clash.
#include "Qv.h"
#include "ZrMath.h"
#include "flframe.h"
#include "flsensor.h"

#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Menu_.H>
#include <FL/fl_draw.H>

namespace {

// The same bits FLTK uses in its event state: buttons in the top byte, Shift, Ctrl and Alt in the
// third. mouseDispatch compares the masked buttons for equality, so kButton1 matches only a press
// with no other button held.
constexpr int kButtonMask = 0x0F000000;
constexpr int kModifierMask = 0x00FF0000;
constexpr int kButton1 = 0x01000000;
constexpr int kButton3 = 0x04000000;
constexpr int kShift = 0x00010000;
constexpr int kCtrl = 0x00040000;
constexpr int kAlt = 0x00080000;

// Pixel coordinates for the toolkit: truncated toward zero, and kept within a range
// that the toolkit's integer drawing cannot overflow with.
int px(double v) {
  // The negated test also catches NaN, which becomes -1000000 like any value at or below the lower
  // limit. Truncation toward zero gives px(-3.7) = -3 and px(3.7) = 3.
  if (!(v > -1.0e6)) return -1000000;
  if (v > 1.0e6) return 1000000;
  return static_cast<int>(v);
}

// Every shape is cut to the window before the toolkit sees it: X takes coordinates
// as 16-bit numbers, so far-off points wrap around into the window, and the toolkit's
// own clipping turns an outline that ends a pixel or two above or left of the window
// into a line across it. Circles and texts anchored within this distance are left to
// X to clip.
constexpr int kSafe = 16000;

// Cuts the segment to the box; false when nothing of it is inside.
bool clip_segment(double& x0, double& y0, double& x1, double& y1, double xmin, double ymin,
                  double xmax, double ymax) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
    return false;
  // This is parametric clipping. Points are P(t) = P0 + t·(P1 − P0), and each box edge gives a
  // limit q/p on t. Edges the segment enters through raise t0, and edges it leaves through lower
  // t1. If t0 passes t1, nothing remains. For example, (-10,5) to (10,5) against xmin -1 has p =
  // -20 and q = -9, so t0 = 0.45 and x0 becomes -1.
  double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - xmin, xmax - x0, y0 - ymin, ymax - y0};
  double t0 = 0, t1 = 1;
  for (int i = 0; i < 4; i++) {
    // A segment parallel to this edge is wholly outside it when q is negative, and otherwise is
    // not limited by it.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double t = q[i] / p[i];
    if (p[i] < 0) {
      if (t > t1) return false;
      if (t > t0) t0 = t;
    } else {
      if (t < t0) return false;
      if (t < t1) t1 = t;
    }
  }
  // The far end is moved first because it is computed from the unmoved x0 and y0.
  x1 = x0 + t1 * dx;
  y1 = y0 + t1 * dy;
  x0 += t0 * dx;
  y0 += t0 * dy;
  return true;
}

// A line between pixel positions, cut to a window of width w and height h. Positions
// truncate toward zero, so the box reaches one pixel beyond each edge.
void clipped_line(double ax, double ay, double bx, double by, int w, int h) {
  // The box runs from -1 to w and from -1 to h. An end truncated from -0.9 still lands at pixel 0,
  // while anything further out is cut back to the edge.
  if (!clip_segment(ax, ay, bx, by, -1, -1, w, h)) return;
  fl_line(px(ax), px(ay), px(bx), px(by));
}

// Fills the pixels from (x0, y0) to (x1, y1), both included, that lie in the window.
void fill_in_window(int x0, int y0, int x1, int y1, int w, int h) {
  // The corners are clamped to pixels 0..w-1 and 0..h-1. A strip wholly outside ends with x0 > x1
  // or y0 > y1 and is not drawn.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, w - 1);
  y1 = std::min(y1, h - 1);
  if (x0 > x1 || y0 > y1) return;
  fl_rectf(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

}  // namespace

QvWindow::QvWindow(int x, int y, int w, int h, double s) : Fl_Double_Window(x, y, w, h), QvWin() {
  // offx and offy must be set before Scale, because Scale calls Center(offx, offy), which also
  // reads w() and h().
  offx = 0;
  offy = 0;
  cs = 1;
  sn = 0;
  Scale(s);
  ourTrPose = nullptr;
  if (Qv::robot())
    Qv::robot()->addUserTask("Window update", 1000,
                             new ZrFunctorC<QvWindow>(this, &QvWindow::Process), nullptr);
  Add(Qv::artList);
  th = 0;
  tcs = 1;
  tsn = 0;
  cycle = 0;
  // This is 2, which matches the "5 Hz" radio item that is marked on below; rate_cb maps "5 Hz" to
  // the same value.
  displayCycle = 2;
  displayLocal = false;
  displayRobot = true;
  controlRobot = false;

  // The menus are added only when the parent window is a QvFrame that has a menu bar. Otherwise
  // the window works without them.
  QvFrame* frame = dynamic_cast<QvFrame*>(window());
  if (frame && frame->menubar()) {
    Fl_Menu_Bar* mb = frame->menubar();
    mb->add("&File/Load World File...", 0, load_world_cb, this, 0);
    mb->add("&View/Shrink", FL_ALT + 'x', shrink_cb, this, 0);
    mb->add("&View/Grow", FL_ALT + 'z', grow_cb, this, 0);
    // Kept but never read: the menu array moves when later items are added.
    int on = mb->add("&View/Robot onscreen", 0, center_cb, this, FL_MENU_TOGGLE | FL_MENU_VALUE);
    onscreen_item = &mb->menu()[on];
    mb->add("&View/Robocentric", 0, local_cb, this, FL_MENU_TOGGLE);
    mb->add("&View/Rate/Off", 0, rate_cb, this, FL_MENU_RADIO);
    mb->add("&View/Rate/2 Hz", 0, rate_cb, this, FL_MENU_RADIO);
    mb->add("&View/Rate/5 Hz", 0, rate_cb, this, FL_MENU_RADIO | FL_MENU_VALUE);
    mb->add("&View/Rate/10 Hz", 0, rate_cb, this, FL_MENU_RADIO | FL_MENU_DIVIDER);
    mb->add("&View/Robot visible", 0, visible_cb, this, FL_MENU_TOGGLE | FL_MENU_VALUE);
    mb->add("&View/Artifacts visible", 0, visible_cb, this, FL_MENU_TOGGLE | FL_MENU_VALUE);
  }
  // end() closes the group the window constructor opened, so widgets created later are not added
  // as children of this window.
  end();
  prevcolor = 0;
}

QvWindow::~QvWindow() = default;

// ---- mapping -----------------------------------------------------------------------

void QvWindow::Scale(double z) {
  // scale is world units per pixel and iscale is pixels per world unit. Recentering on the same
  // point recomputes the window's world extent.
  scale = z;
  iscale = 1.0 / z;
  Center(offx, offy);
}

void QvWindow::Center(double x, double y) {
  offx = x;
  offy = y;
  // The extent and top-left corner are in the view's rotated frame, and world y grows upward. With
  // w = h = 400, scale = 10 and centre (0,0), x_size = 4000, x_origin = -2000 and y_origin = 2000.
  x_size = w() * scale;
  y_size = h() * scale;
  x_origin = x - x_size / 2;
  y_origin = y + y_size / 2;
}

void QvWindow::Center() {
  // With no stored pose, this call does nothing.
  if (ourTrPose) Center(ourTrPose->getX(), ourTrPose->getY());
}

void QvWindow::Zoom(double f) { Scale(scale * f); }

// h and v are in pixels and become world offsets through scale.
void QvWindow::Pan(double h, double v) { Center(offx + h * scale, offy + v * scale); }

void QvWindow::Rotate(double th_deg) {
  // These are the cosine and sine of the negated angle, which toPixel and Coords use to turn world
  // points into the view's frame and back.
  cs = ZrMath::cos(-th_deg);
  sn = ZrMath::sin(-th_deg);
}

// This is the inverse of toPixel. The pixel becomes a point (a, b) in the rotated frame, then it
// is turned back by the opposite rotation.
void QvWindow::Coords(double* x, double* y, int i, int j) {
  double a = i * scale + x_origin;
  double b = y_origin - j * scale;
  if (x) *x = cs * a - sn * b;
  if (y) *y = cs * b + sn * a;
}

void QvWindow::Transform(ZrPose* p) {
  // ourTrPose is an owned copy. A null argument deletes it, and any other pose overwrites the copy
  // or creates one.
  if (!p) {
    delete ourTrPose;
    ourTrPose = nullptr;
    return;
  }
  if (!ourTrPose)
    ourTrPose = new ZrPose(*p);
  else
    *ourTrPose = *p;
}

void QvWindow::setOnscreen(bool val) { displayRobot = val; }

// ---- drawing operations --------------------------------------------------------------

void QvWindow::toPixel(double x, double y, double* X, double* Y) const {
  // The point is rotated into the view frame, then offset from the top-left corner and scaled to
  // pixels, with y flipped so it grows downward.
  double u = x * cs + y * sn;
  double v = y * cs - x * sn;
  *X = (u - x_origin) * iscale;
  *Y = (y_origin - v) * iscale;
}

void QvWindow::Vector(double x1, double y1, double x2, double y2) {
  double ax, ay, bx, by;
  toPixel(x1, y1, &ax, &ay);
  toPixel(x2, y2, &bx, &by);
  clipped_line(ax, ay, bx, by, w(), h());
}

void QvWindow::Point(double x, double y) {
  double ax, ay;
  toPixel(x, y, &ax, &ay);
  int X = px(ax), Y = px(ay);
  // Points outside the window are dropped; a one-pixel line draws the dot.
  if (X < 0 || Y < 0 || X >= w() || Y >= h()) return;
  fl_line(X, Y, X, Y);
}

void QvWindow::Rectangle(double x1, double y1, double x2, double y2) {
  double ax, ay, bx, by;
  toPixel(x1, y1, &ax, &ay);
  toPixel(x2, y2, &bx, &by);
  if (bx < ax) std::swap(ax, bx);
  if (by < ay) std::swap(ay, by);
  // A box thinner than two pixels is widened to two. For example, ax = 10.2 and bx = 10.9 give
  // px(0.7) = 0, which becomes 2, so columns 10 and 11 are drawn.
  int width = px(bx - ax);
  if (width <= 1) width = 2;
  int height = px(by - ay);
  if (height <= 1) height = 2;
  // The outline an fl_rect of this box draws, as four strips of the window.
  int left = px(ax), top = px(ay);
  int right = left + width - 1, bottom = top + height - 1;
  fill_in_window(left, top, right, top, w(), h());
  fill_in_window(left, bottom, right, bottom, w(), h());
  fill_in_window(left, top, left, bottom, w(), h());
  fill_in_window(right, top, right, bottom, w(), h());
}

void QvWindow::CRectangle(double x, double y, double width, double height) {
  Rectangle(x - width / 2, y - height / 2, x + width / 2, y + height / 2);
}

void QvWindow::Circle(double x, double y, double r) {
  double cx, cy;
  toPixel(x, y, &cx, &cy);
  // d is r converted to pixels, and it serves as the side of the bounding square, so the drawn
  // circle is d pixels across.
  double d = r * iscale;
  int left = px(cx - d / 2), top = px(cy - d / 2), size = px(d);
  // The circle is skipped when it is under a pixel or its bounding square misses the window
  // entirely.
  if (size <= 0 || left >= w() || top >= h() || left + size <= 0 || top + size <= 0) return;
  if (left >= -kSafe && top >= -kSafe && left + size <= kSafe && top + size <= kSafe) {
    fl_arc(left, top, size, size, 0.0, 360.0);
    return;
  }
  // Too large for X: chords short enough to stay within half a pixel of the circle.
  double radius = size / 2.0, mx = left + radius, my = top + radius;
  // A chord of angle 2π/n lies radius·(1 − cos(π/n)) inside the arc, and bounding that by 0.5
  // gives n. For a radius of 20000, acos(0.999975) ≈ 0.00707, so n = 445.
  int n = static_cast<int>(std::ceil(M_PI / std::acos(1 - 0.5 / radius)));
  n = std::min(std::max(n, 8), 20000);
  for (int i = 0; i < n; i++) {
    double a = 2 * M_PI * i / n, b = 2 * M_PI * (i + 1) / n;
    clipped_line(mx + radius * std::cos(a), my + radius * std::sin(a), mx + radius * std::cos(b),
                 my + radius * std::sin(b), w(), h());
  }
}

void QvWindow::Text(const char* str, double x, double y) {
  if (!str) return;
  double ax, ay;
  toPixel(x, y, &ax, &ay);
  int X = px(ax), Y = px(ay);
  // A text this far out cannot reach the window.
  if (X < -kSafe || Y < -kSafe || X > kSafe || Y > kSafe) return;
  // The caller's font is saved and restored, so labels always use 11-point Helvetica without
  // changing the font for later drawing.
  Fl_Font font = fl_font();
  Fl_Fontsize size = fl_size();
  fl_font(FL_HELVETICA, 11);
  fl_draw(str, X, Y);
  fl_font(font, size);
}

void QvWindow::PenColor(int c) {
  // A negative colour reuses the last one set through PenColor.
  if (c < 0) c = prevcolor;
  fl_color(static_cast<Fl_Color>(c));
  prevcolor = c;
}

void QvWindow::toWorld(ZrPose* p, double x, double y, double* wx, double* wy) {
  // The cosine and sine are recomputed only when the pose's heading differs from the cached one.
  // Starting from th = 0 with tcs = 1 and tsn = 0 keeps the cache consistent.
  if (p->getTh() != th) {
    th = p->getTh();
    tcs = ZrMath::cos(-th);
    tsn = ZrMath::sin(-th);
  }
  *wx = p->getX() + x * tcs + y * tsn;
  *wy = p->getY() + y * tcs - x * tsn;
}

namespace {
// The pose a pose-relative operation works from: the given one, or a copy of the
// robot's pose taken now.
ZrPose pose_or_robot(ZrPose* p) {
  if (p) return *p;
  if (Qv::robot()) return Qv::robot()->getPose();
  return ZrPose(0, 0, 0);
}
}  // namespace

void QvWindow::Vector(double x1, double y1, double x2, double y2, ZrPose* p) {
  // With a null pose, the robot's pose at this moment is used, or the origin if there is no robot.
  ZrPose q = pose_or_robot(p);
  double ax, ay, bx, by;
  toWorld(&q, x1, y1, &ax, &ay);
  toWorld(&q, x2, y2, &bx, &by);
  Vector(ax, ay, bx, by);
}

void QvWindow::Point(double x, double y, ZrPose* p) {
  ZrPose q = pose_or_robot(p);
  double ax, ay;
  toWorld(&q, x, y, &ax, &ay);
  Point(ax, ay);
}

void QvWindow::Rectangle(double x1, double y1, double x2, double y2, ZrPose* p) {
  ZrPose q = pose_or_robot(p);
  double ax, ay, bx, by, cx, cy, dx, dy;
  toWorld(&q, x1, y1, &ax, &ay);
  toWorld(&q, x2, y2, &bx, &by);
  toWorld(&q, x1, y2, &cx, &cy);
  toWorld(&q, x2, y1, &dx, &dy);
  // A rotated rectangle is not axis-aligned, so its four world corners are joined by four vectors:
  // a–c, b–c, a–d and b–d.
  Vector(ax, ay, cx, cy);
  Vector(bx, by, cx, cy);
  Vector(ax, ay, dx, dy);
  Vector(bx, by, dx, dy);
}

void QvWindow::CRectangle(double x, double y, double width, double height, ZrPose* p) {
  Rectangle(x - width / 2, y - height / 2, x + width / 2, y + height / 2, p);
}

void QvWindow::Circle(double x, double y, double r, ZrPose* p) {
  ZrPose q = pose_or_robot(p);
  double ax, ay;
  toWorld(&q, x, y, &ax, &ay);
  // A circle needs only its centre transformed, because rotation leaves it unchanged.
  Circle(ax, ay, r);
}

void QvWindow::Text(const char* str, double x, double y, ZrPose* p) {
  ZrPose q = pose_or_robot(p);
  double ax, ay;
  toWorld(&q, x, y, &ax, &ay);
  Text(str, ax, ay);
}

// ---- drawables -------------------------------------------------------------------------

void QvWindow::Add(QvDrawable* d) {
  // New drawables go to the front, so they are drawn first. Adding one twice draws it twice, and
  // Remove erases every copy.
  if (!d) return;
  std::lock_guard<std::mutex> g(dlistLock);
  dlist.insert(dlist.begin(), d);
}

void QvWindow::Remove(QvDrawable* d) {
  std::lock_guard<std::mutex> g(dlistLock);
  dlist.erase(std::remove(dlist.begin(), dlist.end(), d), dlist.end());
}

// The list is copied under its lock so that draw() iterates without holding it while other threads
// call Add or Remove.
std::vector<QvDrawable*> QvWindow::drawablesSnapshot() {
  std::lock_guard<std::mutex> g(dlistLock);
  return dlist;
}

void QvWindow::draw() {
  // The window is cleared to colour index 7, and drawing starts in index 0.
  fl_color(7);
  fl_rectf(0, 0, w(), h());
  fl_color(0);
  if (ourTrPose && displayLocal) {
    // In robocentric mode, the view turns against the stored heading and centres on the stored
    // position. That position is expressed in the rotated frame, because Center's origin is
    // compared with rotated coordinates in toPixel.
    Rotate(-ourTrPose->getTh());
    double x = ourTrPose->getX(), y = ourTrPose->getY();
    Center(x * cs + y * sn, y * cs - x * sn);
  }
  ZrRobot* robot = Qv::robot();
  for (QvDrawable* d : drawablesSnapshot()) {
    if (!d->visible) continue;
    // The robot is locked around each drawable separately, so its state holds still during one
    // drawable's drawing.
    if (robot) robot->lock();
    d->draw(this);
    if (robot) robot->unlock();
  }
}

// ---- redraw pacing ---------------------------------------------------------------------

void QvWindow::Process() {
  // With a cycle count of 0, redraws are off. With displayCycle = 2, every second call sets the
  // flag.
  if (displayCycle <= 0) return;
  cycle = cycle + 1;
  if (cycle < displayCycle) return;
  redrawRequested = true;
  cycle = 0;
}

bool QvWindow::ServiceRedraw() {
  // The exchange clears the request as it reads it, so several requests made between services
  // produce one redraw.
  if (!redrawRequested.exchange(false)) return false;
  if (displayRobot && !displayLocal && Qv::robot()) {
    double cx = offx, cy = offy;
    ZrPose pose = Qv::robot()->getPose();
    double x = pose.getX(), y = pose.getY();
    // The view recentres on the robot when it comes within 20% of the window's extent of an edge.
    // For example, with x_origin = 0 and x_size = 1000, x = 850 gives 1000 < 1050, so cx becomes
    // 850. The y test does the same against the top edge y_origin.
    if (x_origin + x_size < x + 0.2 * x_size || x - 0.2 * x_size < x_origin) cx = x;
    if (y + 0.2 * y_size > y_origin || y_origin - y_size > y - 0.2 * y_size) cy = y;
    Center(cx, cy);
  }
  redraw();
  return true;
}

// ---- events ------------------------------------------------------------------------------

int QvWindow::handle(int e) {
  // Events the base window takes, such as those for child widgets, go no further.
  if (Fl_Window::handle(e)) return 1;
  int state = Fl::event_state();
  int key = Fl::event_key();
  int x = Fl::event_x();
  int y = Fl::event_y();
  if (e == FL_PUSH) {
    mouseDispatch(x, y, state);
    return 1;
  }
  if (e == FL_KEYBOARD) return keyDispatch(key, state);
  return 0;
}

void QvWindow::mouseDispatch(int x, int y, int state) {
  // A click into a window without the keyboard focus only gives it the focus.
  if (Fl::focus() != this) {
    Fl::focus(this);
    return;
  }
  int buttons = state & kButtonMask;
  int modifiers = state & kModifierMask;
  int n = buttonFnList.getNum();
  void** fns = buttonFnList.getObjs();
  // Registered button handlers run in order, and the first that returns true consumes the click.
  for (int i = 0; i < n; i++) {
    QvButtonFn fn = reinterpret_cast<QvButtonFn>(fns[i]);
    if (fn && fn(x, y, buttons, modifiers, this)) return;
  }
  // A click with Shift, Alt or Ctrl held gets no default action.
  if (modifiers & (kShift | kAlt | kCtrl)) return;
  double wx, wy;
  if (buttons == kButton1) {
    Coords(&wx, &wy, x, y);
    qvMessage("Loc: %.0f %.0f", wx, wy);
  } else if (buttons == kButton3) {
    // A right click turns off following the robot, then centres the view on the clicked world
    // point.
    setOnscreen(false);
    Coords(&wx, &wy, x, y);
    qvMessage("Loc: %.0f %.0f", wx, wy);
    Center(wx, wy);
    redraw();
  }
}

int QvWindow::keyDispatch(int key, int state) {
  int n = keyFnList.getNum();
  void** fns = keyFnList.getObjs();
  // Registered key handlers come before the default robot keys, and the first that returns true
  // takes the key.
  for (int i = 0; i < n; i++) {
    QvKeyFn fn = reinterpret_cast<QvKeyFn>(fns[i]);
    if (fn && fn(key, state, this)) return 1;
  }
  ZrRobot* robot = Qv::robot();
  if (!robot) return 0;
  switch (key) {
    case 'i':
    case FL_Up:
      // Each press steps the velocity by 33 or the heading change by 10. The letters i, m, j and l
      // do the same as the arrow keys.
      robot->setVel(robot->getVel() + 33);
      return 1;
    case 'm':
    case FL_Down:
      robot->setVel(robot->getVel() - 33);
      return 1;
    case 'j':
    case FL_Left:
      robot->setDeltaHeading(10);
      return 1;
    case 'l':
    case FL_Right:
      robot->setDeltaHeading(-10);
      return 1;
    case ' ':
      robot->stop();
      return 1;
    case 'a':
      robot->clearDirectMotion();
      return 1;
    default:
      return 0;
  }
}

// ---- menu callbacks --------------------------------------------------------------------

void load_world_cb(Fl_Widget*, void*) {
  const char* name = fl_file_chooser("Load a world file", "{*.wld}", qvMapDirectory.c_str());
  // A null name means the chooser was cancelled, and the current world is kept.
  if (!name) return;
  qvRemoveWorld();
  qvLoadWorldFile(name);
}

void shrink_cb(Fl_Widget*, void* d) {
  QvWindow* win = static_cast<QvWindow*>(d);
  // A factor above 1 makes each pixel cover more world, so the drawing shrinks; grow_cb uses 0.8
  // for the opposite.
  win->Zoom(1.2);
  win->redraw();
}

void grow_cb(Fl_Widget*, void* d) {
  QvWindow* win = static_cast<QvWindow*>(d);
  win->Zoom(0.8);
  win->redraw();
}

void center_cb(Fl_Widget* w, void* d) {
  const Fl_Menu_Item* item = static_cast<Fl_Menu_*>(w)->mvalue();
  // mvalue() is the item just picked, and its toggle state sets whether ServiceRedraw follows the
  // robot.
  if (item) static_cast<QvWindow*>(d)->displayRobot = item->value() != 0;
}

void local_cb(Fl_Widget* w, void* d) {
  QvWindow* win = static_cast<QvWindow*>(d);
  const Fl_Menu_Item* item = static_cast<Fl_Menu_*>(w)->mvalue();
  if (!item) return;
  if (item->value()) {
    win->displayLocal = true;
    // The robot's pose is copied once here, so draw() uses this stored copy until the mode is set
    // again.
    ZrPose pose = Qv::robot() ? Qv::robot()->getPose() : ZrPose(0, 0, 0);
    win->Transform(&pose);
    win->Center();
  } else {
    win->displayLocal = false;
    // Leaving robocentric mode restores the unrotated view. Center() keeps the last centre when no
    // pose is stored.
    win->Rotate(0);
    win->Center();
  }
  win->redraw();
}

void rate_cb(Fl_Widget* w, void* d) {
  const Fl_Menu_Item* item = static_cast<Fl_Menu_*>(w)->mvalue();
  if (!item || !item->label()) return;
  QvWindow* win = static_cast<QvWindow*>(d);
  const char* l = item->label();
  // Each label sets how many calls to Process pass between redraws: "Off" gives 0, "10 Hz" gives
  // 1, "5 Hz" gives 2 and "2 Hz" gives 5.
  if (!strcmp(l, "Off"))
    win->displayCycle = 0;
  else if (!strcmp(l, "10 Hz"))
    win->displayCycle = 1;
  else if (!strcmp(l, "5 Hz"))
    win->displayCycle = 2;
  else if (!strcmp(l, "2 Hz"))
    win->displayCycle = 5;
}

void visible_cb(Fl_Widget* w, void* d) {
  const Fl_Menu_Item* item = static_cast<Fl_Menu_*>(w)->mvalue();
  if (!item || !item->label()) return;
  const char* l = item->label();
  bool on = item->value() != 0;
  if (!strcmp(l, "Robot visible")) {
    // The robot is flagged through its QvArtifact base.
    if (Qv::robot()) static_cast<QvArtifact*>(Qv::robot())->visible = on;
  } else if (!strcmp(l, "Artifacts visible")) {
    if (Qv::artList) Qv::artList->visible = on;
  } else {
    // For any other label, d is taken as a range device. Its panel is created on first use,
    // remembered in paramWin and reused on later picks. This branch returns without a redraw.
    if (!d) return;
    QvRangeDevice* dev = static_cast<QvRangeDevice*>(d);
    flsensor* panel = static_cast<flsensor*>(dev->paramWin);
    if (!panel) {
      panel = new flsensor();
      dev->paramWin = panel;
      panel->sensorData = dev;
      panel->name_val->copy_label(l);
    }
    panel->win->show();
    return;
  }
  if (d) static_cast<QvWindow*>(d)->redraw();
}
