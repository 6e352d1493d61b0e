/*
 * Motif callbacks for the drawing area. An expose stores the area's new size in win_w and win_h
 * and redraws. A button press turns the pointer position into world millimetres by inverting the
 * view's mapping, then moves the robot, turns it, or recentres the view.
 */
#include "mtfdisp.h"

#include "mdisp.h"
#include "robot.h"

#include <Xm/DrawingA.h>
#include <Xm/Xm.h>
#include <cmath>

void expose_proc(Widget w, XtPointer, XtPointer call_data) {
  auto* cbs = static_cast<XmDrawingAreaCallbackStruct*>(call_data);
  // One redraw for a burst of exposures.
  if (cbs && cbs->event && cbs->event->type == Expose && cbs->event->xexpose.count > 0) return;
  Dimension ww = 0, hh = 0;
  XtVaGetValues(w, XmNwidth, &ww, XmNheight, &hh, nullptr);
  win_w = ww;
  win_h = hh;
  window_refresh();
}

void mouse_proc(Widget, XtPointer, XtPointer call_data) {
  auto* cbs = static_cast<XmDrawingAreaCallbackStruct*>(call_data);
  if (!cbs || !cbs->event || cbs->event->type != ButtonPress) return;
  const XButtonEvent& be = cbs->event->xbutton;
  int x = be.x, y = be.y;
  // For example, x 10 with win_scroll_x 90 at 15 mm per pixel gives 1500 mm; y is flipped back
  // against win_scroll_y.
  float wx = static_cast<float>((x + win_scroll_x) * static_cast<double>(pix_to_mm));
  float wy = static_cast<float>((win_scroll_y - y) * static_cast<double>(pix_to_mm));
  if (be.button == Button1) {
    jump_robot(wx, wy, fennick.th);
    window_refresh();
  } else if (be.button == Button2) {
    scroll_to_screen_position(x, y);
  } else if (be.button == Button3) {
    float robot_angle = static_cast<float>(std::atan2(wy - fennick.y, wx - fennick.x));
    jump_robot(fennick.x, fennick.y, robot_angle);
    window_refresh();
  }
}
