/*
 * Draws the world view on the X window that create_app returns. init_window makes four graphics
 * contexts and loads one fixed font. set_graphics picks the context that later line and ellipse
 * calls use, and draw_num writes formatted numbers into the message form's window. Drawing calls
 * do nothing until win_flag is set, and the colour and context setters do nothing before
 * init_window.
 */
#include "xdisp.h"

#include "mtfdisp.h"
#include "win.h"

#include <X11/StringDefs.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int win_flag = 0;

static Display* dpy = nullptr;
static Window win = 0;
static Window info_win = 0;
// gc draws black on white, cgc paints the background colour to clear, xgc XORs so drawing the
// robot twice erases it, and igc writes the read-out text.
static GC gc, cgc, xgc, igc;
static GC gcptr;
static XFontStruct* font = nullptr;
static unsigned long white_pix = 0;
static unsigned long black_pix = 1;
static char outstr[30];

static const char* kFontName = "-misc-fixed-bold-r-normal--13-100-100-100-c-70-iso8859-1";

static GC make_gc(Window w, int function, unsigned long fg, unsigned long bg) {
  XGCValues v;
  memset(&v, 0, sizeof v);
  v.function = function;
  v.foreground = fg;
  v.background = bg;
  v.graphics_exposures = False;
  return XCreateGC(dpy, w, GCFunction | GCForeground | GCBackground | GCGraphicsExposures, &v);
}

void init_window(int w, int h, int* argc, char** argv) {
  if (win) return;
  win = static_cast<Window>(create_app(w, h, argc, argv));
  dpy = XtDisplay(toplevel);
  int screen = DefaultScreen(dpy);
  white_pix = WhitePixel(dpy, screen);
  black_pix = BlackPixel(dpy, screen);
  info_win = XtWindow(message_form);
  XSetWindowBackground(dpy, win, white_pix);
  XSetWindowBorder(dpy, win, black_pix);

  gc = make_gc(win, GXcopy, black_pix, white_pix);
  // Line width 0 asks X for one-pixel thin lines.
  XSetLineAttributes(dpy, gc, 0, LineSolid, CapButt, JoinMiter);
  cgc = make_gc(win, GXcopy, white_pix, black_pix);
  xgc = make_gc(win, GXxor, white_pix, black_pix);
  igc = make_gc(info_win, GXcopy, black_pix, white_pix);

  font = XLoadQueryFont(dpy, kFontName);
  if (!font) {
    printf("can't find font\n");
    fflush(stdout);
    exit(-1);
  }
  XSetFont(dpy, gc, font->fid);
  XSetFont(dpy, igc, font->fid);
  gcptr = gc;
}

void set_graphics(int n) {
  if (!win) return;
  if (n == 0)
    gcptr = cgc;
  else if (n == 1)
    gcptr = gc;
  else if (n == 2)
    gcptr = xgc;
}

void draw_line(int x1, int y1, int x2, int y2) {
  if (!win_flag) return;
  XDrawLine(dpy, win, gcptr, x1, y1, x2, y2);
}

void draw_dline(int x, int y, int dx, int dy) { draw_line(x, y, x + dx, y + dy); }

void draw_oval(int x, int y, int w, int h) {
  if (!win_flag) return;
  // X angles are in 64ths of a degree, so 360 * 64 draws the whole ellipse inside the w x h box at
  // (x, y).
  XDrawArc(dpy, win, gcptr, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 360 * 64);
}

void draw_num(double value, const char* format, int x, int y) {
  if (!win_flag) return;
  int n = snprintf(outstr, sizeof outstr, format, value);
  if (n < 0) return;
  // snprintf returns the full length it wanted; a 40-character result was cut to 29 characters, so
  // only those 29 are drawn.
  if (n >= static_cast<int>(sizeof outstr)) n = sizeof outstr - 1;
  XDrawImageString(dpy, info_win, igc, x, y, outstr, n);
}

void clear_window() {
  if (!win_flag) return;
  int w = 0, h = 0;
  get_window_size(&w, &h);
  // cgc's foreground is the background colour, so this blanks the window; with no frame the size
  // is 0 x 0 and nothing is filled.
  XFillRectangle(dpy, win, cgc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFlush(dpy);
}

void display_buffer() {
  if (dpy) XFlush(dpy);
}

void set_window_colors(int inverted) {
  if (!win) return;
  unsigned long fg = inverted ? white_pix : black_pix;
  unsigned long bg = inverted ? black_pix : white_pix;
  XSetWindowBackground(dpy, win, bg);
  XSetWindowBorder(dpy, win, fg);
  XSetForeground(dpy, gc, fg);
  XSetBackground(dpy, gc, bg);
  // xgc is left unchanged here; set_robot_colors sets it.
  XSetForeground(dpy, cgc, bg);
}

void set_robot_colors(int visible) {
  if (!win) return;
  XSetForeground(dpy, xgc, visible ? white_pix : black_pix);
  XSetBackground(dpy, xgc, visible ? black_pix : white_pix);
}

void get_window_size(int* w, int* h) {
  Dimension ww = 0, hh = 0;
  if (frame) XtVaGetValues(frame, XtNwidth, &ww, XtNheight, &hh, nullptr);
  *w = ww;
  *h = hh;
}
