// The sensor panel: a small "Sensor Parameters" window for one range device, with the
// sizes of its current and accumulated reading buffers, their drawing switches and
// their clear buttons.
#pragma once

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>

class flsensor {
 public:
  flsensor();
  ~flsensor();

  Fl_Window* win;
  Fl_Value_Slider* current_val;
  Fl_Light_Button* display_current_val;
  Fl_Button* clear_current_val;
  Fl_Value_Slider* accum_val;
  Fl_Light_Button* display_accum_val;
  Fl_Button* clear_accum_val;
  Fl_Box* name_val;
  // The QvRangeDevice the panel works on; set by its creator.
  void* sensorData;
};

void current_cb(Fl_Widget* w, void* d);
void accum_cb(Fl_Widget* w, void* d);
void clear_current_cb(Fl_Widget* w, void* d);
void clear_accum_cb(Fl_Widget* w, void* d);
void display_current_cb(Fl_Widget* w, void* d);
void display_accum_cb(Fl_Widget* w, void* d);
