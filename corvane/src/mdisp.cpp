/*
 * Draws the world seen from above. World millimetres become pixels by dividing by pix_to_mm, and
 * screen y is win_scroll_y minus the world pixel, so the scroll pair is the world pixel at the
 * window's top-left corner. draw_fennick draws the previous circle and heading line again under
 * set_graphics(2), using the old_err_* fields, before drawing the new ones. window_refresh clears
 * the window and sets refresh_flag so that step is skipped once. update_window is the per-step
 * path: draw the figure, scroll if it nears an edge, then show the pose.
 */
#include "mdisp.h"

#include "robot.h"
#include "world.h"
#include "xdisp.h"

#include <cmath>

// At 15 mm per pixel a 400-pixel window spans 6 metres.
float pix_to_mm = 15.0f;
int win_w = 400, win_h = 400;
int win_scroll_x = 0, win_scroll_y = 0;
int draw_wake = 0;

static int err_pix_rad = 0;
static int heading_length = 0;
static int old_err_x = 0, old_err_y = 0;
static int old_err_dx = 0, old_err_dy = 0;
// A robot centre within this distance of an edge (100 pixels at the default scale) makes
// scroll_to_fennick_position recentre.
static float too_close = 1500.0f;
// With the wake on, one step leaves a dot and the next 10 steps leave none, so dots fall every
// 11th step.
static int wake_step = 10;
static int wake_cur_step = 0;
static int refresh_flag = 0;
static int colors_inverted = 0;
static int robot_hidden = 0;

// A pixel value held within a range the window arithmetic cannot overflow.
static int clamp_pix(double v) {
  // The negated test sends NaN to the low bound, so NaN and huge values never reach the int
  // conversion.
  if (!(v > -1e9)) return -1000000000;
  if (v > 1e9) return 1000000000;
  return static_cast<int>(v);
}

// Pixel of a world coordinate, truncated toward zero; values beyond any screen are
// held within the int range (a robot may be sent very far away).
static int pix(double mm) {
  return clamp_pix(std::trunc(mm / pix_to_mm));
}

void window_scale(float to_mm) {
  pix_to_mm = to_mm;
  // The heading line is 200 mm at any scale, for example 13 pixels at 15 mm per pixel.
  heading_length = pix(200.0);
  err_pix_rad = pix(fennick.rad);
}

void setup_display_window(int* argc, char** argv) {
  window_scale(pix_to_mm);
  win_w = win_h = 400;
  win_scroll_x = win_scroll_y = 0;
  init_window(400, 400, argc, argv);
  win_flag = 1;
  redraw_window();
}

void display_pos_info() {
  if (!win_flag) return;
  draw_num(fennick.x / 1000.0, "%5.1f", 32, 14);
  draw_num(fennick.y / 1000.0, "%5.1f", 32, 28);
  draw_num(fennick.th * 57.29577951308232, "%3.0f", 32, 42);
}

void draw_fennick() {
  if (!win_flag) return;
  int sx = win_scroll_x, sy = win_scroll_y;
  set_graphics(2);
  // The window was just cleared, so there is no previous figure to draw over.
  if (refresh_flag) {
    refresh_flag = 0;
  } else {
    int cx = old_err_x - sx, cy = sy - old_err_y;
    draw_oval(cx - err_pix_rad, cy - err_pix_rad, 2 * err_pix_rad, 2 * err_pix_rad);
    draw_dline(cx, cy, old_err_dx, old_err_dy);
  }
  err_pix_rad = pix(fennick.rad);
  old_err_x = pix(fennick.x);
  old_err_y = pix(fennick.y);
  int cx = old_err_x - sx, cy = sy - old_err_y;
  if (draw_wake) {
    if (wake_cur_step == 0) {
      draw_line(cx, cy, cx, cy);
      wake_cur_step = wake_step;
    } else {
      --wake_cur_step;
    }
  }
  // Screen y grows downward, hence the negated sine: a heading of pi/2 points up the window.
  old_err_dx = static_cast<int>(std::trunc(std::cos(fennick.th) * heading_length));
  old_err_dy = static_cast<int>(std::trunc(-std::sin(fennick.th) * heading_length));
  draw_oval(cx - err_pix_rad, cy - err_pix_rad, 2 * err_pix_rad, 2 * err_pix_rad);
  draw_dline(cx, cy, old_err_dx, old_err_dy);
  set_graphics(1);
  display_pos_info();
}

void draw_world() {
  if (!win_flag) return;
  int sx = win_scroll_x, sy = win_scroll_y;
  set_graphics(1);
  for (int i = 0; i < world.ss.n && i < world.ss.max; ++i) {
    const seg* s = world.ss.arr[i];
    if (!s) continue;
    draw_line(pix(s->x1) - sx, sy - pix(s->y1), pix(s->x2) - sx, sy - pix(s->y2));
    // Edge walls get a second line shifted by about one pixel, which thickens them.
    if (s->edge) {
      draw_line(pix(s->x1) - sx + 1, sy - pix(s->y1 + 1.0) + 1, pix(s->x2 + 1.0) - sx + 1,
                sy - pix(s->y2 + 1.0) + 1);
    }
  }
}

void window_refresh() {
  if (!win_flag) return;
  refresh_flag = 1;
  clear_window();
  draw_fennick();
  draw_world();
  display_buffer();
}

void scroll_to_position(int px, int py) {
  win_scroll_x = px - win_w / 2;
  win_scroll_y = py + win_h / 2;
  window_refresh();
}

void redraw_window() { scroll_to_position(pix(fennick.x), pix(fennick.y)); }

void scroll_to_screen_position(int x, int y) {
  // Makes screen point (x, y) the new centre. In a 400 x 400 window, a click at (300, 100) moves
  // the view 100 pixels right and 100 up.
  win_scroll_x += x - win_w / 2;
  win_scroll_y += win_h / 2 - y;
  window_refresh();
}

void change_window_scale(float factor) {
  window_scale(factor * pix_to_mm);
  int w2 = win_w / 2, h2 = win_h / 2;
  // The world pixel at the centre, w2 + win_scroll_x, becomes (w2 + win_scroll_x) / factor after
  // the zoom, so the same world point stays centred.
  win_scroll_x = clamp_pix(std::trunc((w2 + win_scroll_x) / factor - w2));
  win_scroll_y = clamp_pix(std::trunc(h2 - (h2 - win_scroll_y) / factor));
  window_refresh();
}

void scroll_to_fennick_position() {
  int a = pix(too_close);
  int ex = old_err_x - win_scroll_x;
  int ey = win_scroll_y - old_err_y;
  // Uses the position stored by the last draw_fennick.
  if (ex < a || ey < a || ex > win_w - a || ey > win_h - a) scroll_to_position(old_err_x, old_err_y);
}

void update_window() {
  if (!win_flag) return;
  draw_fennick();
  scroll_to_fennick_position();
  display_pos_info();
  display_buffer();
}

void change_window_color() {
  if (!win_flag) return;
  colors_inverted = !colors_inverted;
  set_window_colors(colors_inverted);
}

void simrobot_visible() {
  robot_hidden = !robot_hidden;
  set_robot_colors(!robot_hidden);
}

void toggle_wake() { draw_wake = !draw_wake; }
