// X drawing primitives of the world view: the graphics contexts, the font, lines,
// ellipses, the pose read-out text and clearing.
#pragma once

extern int win_flag;  // the window exists

// Creates the window (only once) with its graphics contexts and font; a missing
// font ends the program with "can't find font".
void init_window(int w, int h, int* argc, char** argv);
// Current context: 0 clearing, 1 drawing, 2 robot (XOR); other values keep it.
void set_graphics(int n);
void draw_line(int x1, int y1, int x2, int y2);
void draw_dline(int x, int y, int dx, int dy);
void draw_oval(int x, int y, int w, int h);
// The value formatted with `format`, drawn as an image string in the read-out window.
void draw_num(double value, const char* format, int x, int y);
void clear_window();
void display_buffer();
// Colour settings: inverted (1) draws white walls on black; the start setting is 0.
void set_window_colors(int inverted);
// Robot figure: visible (1, white XOR black) or swapped (0, black XOR white).
void set_robot_colors(int visible);
// Size of the drawing window in pixels.
void get_window_size(int* w, int* h);
