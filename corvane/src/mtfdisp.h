// The Motif side of the world view: the toolkit handles that the drawing code
// needs, and the drawing area's expose and mouse callbacks.
#pragma once

#include <X11/Intrinsic.h>

extern XtAppContext app_context;
extern Widget toplevel;     // application shell
extern Widget frame;        // the drawing area
extern Widget message_form; // the message area; its window holds the pose read-out

// Drawing area: new size and a full redraw.
void expose_proc(Widget w, XtPointer client_data, XtPointer call_data);
// Drawing area: button 1 moves the robot there, 2 recentres the view, 3 turns the
// robot to face the point.
void mouse_proc(Widget w, XtPointer client_data, XtPointer call_data);
