// The world view: millimetres to pixels, the walls and the robot seen from above,
// zoom, recentring, following the robot and the pose read-out.
#pragma once

extern float pix_to_mm;                  // millimetres per pixel
extern int win_w, win_h;                 // drawing window size, pixels
extern int win_scroll_x, win_scroll_y;   // view origin, pixels
extern int draw_wake;                    // leave a trail of dots

// Creates the 400 x 400 window (once) and draws it.
void setup_display_window(int* argc, char** argv);
void window_scale(float to_mm);
// Zoom about the window centre: a factor above 1 shows more of the world.
void change_window_scale(float factor);
void window_refresh();
// Centre the view on the robot and redraw.
void redraw_window();
void scroll_to_position(int px, int py);
void scroll_to_screen_position(int x, int y);
// The per-step update: move the robot figure, follow it, show the pose.
void update_window();
void change_window_color();
void simrobot_visible();
void toggle_wake();
void draw_fennick();
void draw_world();
void display_pos_info();
void scroll_to_fennick_position();
