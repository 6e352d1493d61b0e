/*
 * Builds the simulator's Motif window and routes status text, the title and toolkit events through
 * it. create_app builds the widget tree once: a menu bar, a drawing area and a form of message
 * labels. It then points display_hooks and link_hooks at this file's functions, so the models and
 * the packet layer report through the window. Until then toplevel and the labels stay null: labels
 * and title are not shown, process_events does nothing and yield_it only pauses. The menu
 * callbacks hand their work to loaders and view functions kept elsewhere.
 */
#include "win.h"

#include "comm-pac.h"
#include "comm-srv.h"
#include "loadfile.h"
#include "mdisp.h"
#include "mtfdisp.h"
#include "robot.h"
#include "simdefs.h"
#include "timer.h"
#include "world.h"

#include <Xm/CascadeBG.h>
#include <Xm/DrawingA.h>
#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/LabelG.h>
#include <Xm/MainW.h>
#include <Xm/PushB.h>
#include <Xm/PushBG.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <poll.h>

XtAppContext app_context;
Widget toplevel = nullptr;
Widget frame = nullptr;
Widget message_form = nullptr;

static Widget main_window = nullptr;
static Widget menu_bar = nullptr;
static Widget file_box = nullptr;
static Widget param_box = nullptr;
static Widget disconnect_button = nullptr;
static Widget message1 = nullptr;
static Widget message2 = nullptr;  // world label
static Widget message3 = nullptr;  // status label

// The printf-style messages are cut to this buffer.
static char buf[100];
// Holds "Brennsim:  name  -- class server [subclass]", cut by snprintf to 255 characters.
static char title[256];

// Passed by address as client data: the Grow button hands 0.9 and Shrink hands 1.1 to
// change_window_scale. They are static so the pointers stay valid for as long as the buttons
// exist.
static float plus = 0.9f;
static float minus = 1.1f;

// One call handles at most this many events, so a flood of exposures cannot keep
// the simulation from its cycle.
static const int kMaxEventsPerCall = 1000;

// ---------------------------------------------------------------- labels

static int ChangeWidgetLabel(Widget w, const char* text) {
  // A label that was never created, as when there is no window, gets -1 and shows nothing.
  if (!w) return -1;
  XmString s = XmStringCreateLtoR(const_cast<char*>(text),
                                  const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
  if (!s) return -1;
  XtUnmanageChild(w);
  XtVaSetValues(w, XmNlabelString, s, nullptr);
  XtManageChild(w);
  // Motif copies the label string when it is set, so the local one is freed here.
  XmStringFree(s);
  return 0;
}

void message(const char* text) { ChangeWidgetLabel(message3, text); }

void smessage(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // smessage and world_smessage share buf, so any text longer than 99 characters is cut; a
  // 150-character path shows its first 99.
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  message(buf);
}

void world_message(const char* text) { ChangeWidgetLabel(message2, text); }

void world_smessage(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  world_message(buf);
}

void disconnect_state(int which) {
  // A non-zero argument enables Disconnect. Before the window exists the call is a no-op.
  if (disconnect_button) XtSetSensitive(disconnect_button, which ? True : False);
}

void set_titlebar(const char* name) {
  snprintf(title, sizeof title, "Brennsim:  %s  -- %s server [%s]", name ? name : "",
           robot_class, robot_subclass);
  if (toplevel) XtVaSetValues(toplevel, XmNtitle, title, nullptr);
}

// ---------------------------------------------------------------- events

void process_events() {
  if (!toplevel) return;
  for (int i = 0; i < kMaxEventsPerCall; ++i) {
    // A zero mask means nothing is pending and the loop ends early. Each XtAppProcessEvent call
    // handles one pending event, timer or input, so a call handles at most 1000 of them.
    XtInputMask mask = XtAppPending(app_context);
    if (!mask) break;
    XtAppProcessEvent(app_context, mask);
  }
}

void yield_it(int ms) {
  if (!toplevel) {
    ms_pause(ms);
    return;
  }
  // Events already queued return at once so the caller can process them. Otherwise the wait is up
  // to ms on the X connection and ends early when the display sends input.
  if (XtAppPending(app_context)) return;
  // Wake as soon as the display has something for us.
  struct pollfd p = {ConnectionNumber(XtDisplay(toplevel)), POLLIN, 0};
  poll(&p, 1, ms);
}

// ---------------------------------------------------------------- callbacks

static void DisconnectCB(Widget, XtPointer, XtPointer) { connected = 0; }

// Shuts the link down before exit(0), so the local socket's file does not outlive the program.
static void ExitCB(Widget, XtPointer, XtPointer) {
  printf("\n Exiting.");
  fflush(stdout);
  shutdown_fennick_server();
  exit(0);
}

static void ParamsCB(Widget, XtPointer, XtPointer) { XtManageChild(param_box); }
static void WorldCB(Widget, XtPointer, XtPointer) { XtManageChild(file_box); }

// The text of a file dialog's selection, or null.
static char* selection_text(XtPointer call_data) {
  // Null when the callback carries no data or no value, or the conversion fails. Otherwise the
  // text is allocated by XmStringGetLtoR and the caller frees it with XtFree.
  auto* cbs = static_cast<XmFileSelectionBoxCallbackStruct*>(call_data);
  char* text = nullptr;
  if (!cbs || !cbs->value) return nullptr;
  if (!XmStringGetLtoR(cbs->value, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text)) return nullptr;
  return text;
}

static void param_proc(Widget w, XtPointer, XtPointer call_data) {
  char* text = selection_text(call_data);
  if (text) {
    load_param_file(text);
    XtFree(text);
  }
  // The dialog closes whether or not a file was loaded.
  XtUnmanageChild(w);
}

static void file_proc(Widget w, XtPointer, XtPointer call_data) {
  char* text = selection_text(call_data);
  if (text) {
    load_file(text);
    XtFree(text);
  }
  XtUnmanageChild(w);
}

static void cancel_proc(Widget w, XtPointer, XtPointer) { XtUnmanageChild(w); }

static void GrowCB(Widget, XtPointer client_data, XtPointer) {
  // client_data points at plus or minus; the scale changes first, then the view is refreshed.
  change_window_scale(*static_cast<float*>(client_data));
  window_refresh();
}

static void RecenterCB(Widget, XtPointer, XtPointer) { redraw_window(); }
static void WakeCB(Widget, XtPointer, XtPointer) { toggle_wake(); }

static void ColorCB(Widget, XtPointer, XtPointer) {
  change_window_color();
  window_refresh();
}

static void VisibleCB(Widget, XtPointer, XtPointer) {
  simrobot_visible();
  window_refresh();
}

static void OrigPoseCB(Widget, XtPointer, XtPointer) {
  // The world file's "position" line keeps the heading in degrees.
  jump_robot(world.orx, world.ory, static_cast<float>(world.orth * SIM_DEG_TO_RAD));
  redraw_window();
}

// ---------------------------------------------------------------- widget tree

// A message label reaches to the form's right edge: the form cannot grow beyond
// the window, so a label sized for its first text would cut every longer one.
static Widget label_gadget(Widget parent, const char* text, int left_offset, Widget above,
                           bool to_right) {
  XmString s = XmStringCreateLtoR(const_cast<char*>(text),
                                  const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
  Arg args[8];
  int n = 0;
  // At most seven arguments are set (two for above, one for to_right), within the array of eight.
  XtSetArg(args[n], XmNlabelString, s); ++n;
  XtSetArg(args[n], XmNalignment, XmALIGNMENT_BEGINNING); ++n;
  XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM); ++n;
  XtSetArg(args[n], XmNleftOffset, left_offset); ++n;
  if (above) {
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_WIDGET); ++n;
    XtSetArg(args[n], XmNtopWidget, above); ++n;
  }
  if (to_right) {
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM); ++n;
  }
  Widget w = XtCreateManagedWidget("label", xmLabelGadgetClass, parent, args, n);
  // The gadget has copied the label string by now, so freeing it does not affect the label.
  XmStringFree(s);
  return w;
}

static Widget pulldown(const char* name) {
  // Each menu gets its own pane under menu_bar, so menu_bar must exist first; create_app creates
  // it before the first pulldown call.
  Widget pane = XmCreatePulldownMenu(menu_bar, const_cast<char*>("menu_pane"), nullptr, 0);
  XtVaCreateManagedWidget(name, xmCascadeButtonGadgetClass, menu_bar, XmNsubMenuId, pane,
                          nullptr);
  return pane;
}

static Widget bar_button(const char* name, XtCallbackProc cb, XtPointer data) {
  // A cascade button with no submenu serves as a plain button on the bar; its activate callback
  // does the work.
  Widget w = XtVaCreateManagedWidget(name, xmCascadeButtonGadgetClass, menu_bar, nullptr);
  XtAddCallback(w, XmNactivateCallback, cb, data);
  return w;
}

static Widget file_dialog(Widget parent, const char* name, const char* dir, XtCallbackProc ok) {
  Arg args[1];
  int n = 0;
  XmString d = nullptr;
  // With an empty or null directory, for example when no top directory was found, the dialog opens
  // in its default directory.
  if (dir && *dir) {
    d = XmStringCreateLocalized(const_cast<char*>(dir));
    XtSetArg(args[n], XmNdirectory, d);
    ++n;
  }
  Widget box = XmCreateFileSelectionDialog(parent, const_cast<char*>(name), args, n);
  if (d) XmStringFree(d);
  // Cancel only hides the dialog; OK runs the given loader, which also hides it.
  XtAddCallback(box, XmNcancelCallback, cancel_proc, nullptr);
  XtAddCallback(box, XmNokCallback, ok, nullptr);
  return box;
}

static void title_hook(const char* name) { set_titlebar(name); }

unsigned long create_app(int width, int height, int* argc, char** argv) {
  static String fallback[] = {const_cast<char*>("*fontList:6x13=charset"), nullptr};
  // The toolkit takes an unambiguous abbreviation of its own options: without these
  // entries it would read "-g 2" as "-geometry 2" (a window 2 pixels wide) and
  // "-t local" as "-title local". Named here, our options and their values are left
  // alone; setup_sim reads them from its own copy of the command line.
  static XrmOptionDescRec own_options[] = {
      {const_cast<char*>("-w"), const_cast<char*>(".corvaneWorld"), XrmoptionSkipArg, nullptr},
      {const_cast<char*>("-p"), const_cast<char*>(".corvanePort"), XrmoptionSkipArg, nullptr},
      {const_cast<char*>("-t"), const_cast<char*>(".corvanePortType"), XrmoptionSkipArg, nullptr},
      {const_cast<char*>("-r"), const_cast<char*>(".corvaneRobot"), XrmoptionSkipArg, nullptr},
      {const_cast<char*>("-timeout"), const_cast<char*>(".corvaneTimeout"), XrmoptionSkipArg, nullptr},
      {const_cast<char*>("-s"), const_cast<char*>(".corvaneShrink"), XrmoptionSkipArg, nullptr},
      {const_cast<char*>("-g"), const_cast<char*>(".corvaneGrow"), XrmoptionSkipArg, nullptr},
  };
  // XtAppInitialize removes the options it matches from argc/argv. Each entry above takes its
  // option and the following value as a resource, so neither is mistaken for a toolkit option.
  toplevel = XtAppInitialize(&app_context, "Dravik", own_options, XtNumber(own_options), argc, argv,
                             fallback, nullptr, 0);

  main_window = XtVaCreateManagedWidget("dravik", xmMainWindowWidgetClass, toplevel, nullptr);

  message_form = XtVaCreateManagedWidget("form", xmFormWidgetClass, main_window, nullptr);
  // The coordinate caption sits at offset 4. The three message labels stack at offset 140:
  // message1, then the world label, then the status label.
  label_gadget(message_form, " x:\n y:\nth: ", 4, nullptr, false);
  message1 = label_gadget(message_form, " ", 140, nullptr, true);
  message2 = label_gadget(message_form, "World: NONE", 140, message1, true);
  message3 = label_gadget(message_form, " ", 140, message2, true);

  menu_bar = XmCreateMenuBar(main_window, const_cast<char*>("menu_bar"), nullptr, 0);
  XtManageChild(menu_bar);

  Widget quit = pulldown("Quit");
  // Disconnect starts disabled; disconnect_state(1) enables it when a client connects.
  disconnect_button = XtVaCreateManagedWidget("Disconnect", xmPushButtonGadgetClass, quit,
                                              XmNsensitive, False, nullptr);
  XtAddCallback(disconnect_button, XmNactivateCallback, DisconnectCB, nullptr);
  Widget exit_button = XtVaCreateManagedWidget("Exit", xmPushButtonGadgetClass, quit, nullptr);
  XtAddCallback(exit_button, XmNactivateCallback, ExitCB, nullptr);

  Widget load = pulldown("Load");
  Widget params_button = XtVaCreateManagedWidget("Params", xmPushButtonWidgetClass, load, nullptr);
  XtAddCallback(params_button, XmNactivateCallback, ParamsCB, nullptr);
  Widget world_button = XtVaCreateManagedWidget("World", xmPushButtonWidgetClass, load, nullptr);
  XtAddCallback(world_button, XmNactivateCallback, WorldCB, nullptr);

  bar_button("Grow", GrowCB, &plus);
  bar_button("Shrink", GrowCB, &minus);
  bar_button("Recenter", RecenterCB, nullptr);

  Widget display = pulldown("Display");
  Widget wake = XtVaCreateManagedWidget("Wake", xmPushButtonWidgetClass, display, nullptr);
  XtAddCallback(wake, XmNactivateCallback, WakeCB, nullptr);
  Widget color = XtVaCreateManagedWidget("Invert color", xmPushButtonWidgetClass, display, nullptr);
  XtAddCallback(color, XmNactivateCallback, ColorCB, nullptr);
  Widget visible =
      XtVaCreateManagedWidget("Robot visible", xmPushButtonWidgetClass, display, nullptr);
  XtAddCallback(visible, XmNactivateCallback, VisibleCB, nullptr);

  bar_button("Orig Pose", OrigPoseCB, nullptr);

  // The dialogs start in param_dir and world_dir. setup_state calls set_directories before
  // setup_sim creates the window, so these are already filled.
  param_box = file_dialog(params_button, "Params", param_dir, param_proc);
  file_box = file_dialog(world_button, "World", world_dir, file_proc);

  frame = XtVaCreateManagedWidget("drawing", xmDrawingAreaWidgetClass, main_window, nullptr);
  XtAddCallback(frame, XmNexposeCallback, expose_proc, nullptr);
  XtAddCallback(frame, XmNinputCallback, mouse_proc, nullptr);

  XmMainWindowSetAreas(main_window, menu_bar, nullptr, nullptr, nullptr, frame);
  XtVaSetValues(main_window, XmNmessageWindow, message_form, XmNshowSeparator, True, nullptr);

  // The models and the packet layer report through the window from now on.
  display_hooks.world_message = world_message;
  display_hooks.set_titlebar = title_hook;
  display_hooks.update_window = update_window;
  display_hooks.redraw_window = redraw_window;
  // The packet layer's status text goes to the bottom label, and it can keep the window responsive
  // during long waits.
  link_hooks.message = message;
  link_hooks.process_events = process_events;

  // The size is set before realizing so the first mapping uses it. The events that mapping
  // produces are processed before the drawing area's X window is returned.
  XtVaSetValues(toplevel, XmNwidth, width, XmNheight, height, nullptr);
  XtRealizeWidget(toplevel);
  process_events();
  return XtWindow(frame);
}
