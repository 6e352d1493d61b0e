// Layout of the sensor panel window.
#include "flsensor.h"

#include <FL/Fl_Group.H>

// sensorData starts out null, so every callback does nothing until it is set.
flsensor::flsensor() : sensorData(nullptr) {
  win = new Fl_Window(299, 163, "Sensor Parameters");
  win->labelsize(11);
  win->color(50);
  // The window carries the panel as its user data, and each control's callback also gets the
  // panel, which device_of turns into the device.
  win->user_data(this);
  {
    Fl_Group* g = new Fl_Group(5, 5, 630, 405);
    g->labelsize(11);
    Fl_Box* frame = new Fl_Box(5, 5, 290, 120, "Parameters");
    frame->box(FL_ENGRAVED_FRAME);
    frame->labeltype(FL_NO_LABEL);
    frame->labelsize(11);

    current_val = new Fl_Value_Slider(15, 30, 105, 25, "Current Readings");
    current_val->type(FL_HOR_SLIDER);
    // The current buffer ranges from 0 to 100 readings in steps of 5, starting at 30.
    current_val->range(0, 100);
    current_val->step(5);
    current_val->value(30);
    current_val->align(FL_ALIGN_TOP);
    current_val->labelsize(11);
    current_val->callback(current_cb, this);
    // The buffer is resized only when the slider is released, not at each step of a drag.
    current_val->when(FL_WHEN_RELEASE);

    display_current_val = new Fl_Light_Button(225, 30, 60, 25, "Display");
    display_current_val->box(FL_NO_BOX);
    // The display buttons start lit, but their callbacks set the device's drawing flags only when
    // a button is pressed.
    display_current_val->value(1);
    display_current_val->labelsize(11);
    display_current_val->callback(display_current_cb, this);

    clear_current_val = new Fl_Button(135, 30, 85, 25, "Clear/Reset");
    clear_current_val->labelsize(11);
    clear_current_val->callback(clear_current_cb, this);

    accum_val = new Fl_Value_Slider(15, 80, 105, 25, "Accumulated Readings");
    accum_val->type(FL_HOR_SLIDER);
    // The accumulated buffer ranges from 0 to 600 readings in steps of 10, starting at 100.
    accum_val->range(0, 600);
    accum_val->step(10);
    accum_val->value(100);
    accum_val->align(FL_ALIGN_TOP);
    accum_val->labelsize(11);
    accum_val->callback(accum_cb, this);
    accum_val->when(FL_WHEN_RELEASE);

    display_accum_val = new Fl_Light_Button(225, 80, 60, 25, "Display");
    display_accum_val->box(FL_NO_BOX);
    display_accum_val->value(1);
    display_accum_val->labelsize(11);
    display_accum_val->callback(display_accum_cb, this);

    clear_accum_val = new Fl_Button(135, 80, 85, 25, "Clear/Reset");
    clear_accum_val->labelsize(11);
    clear_accum_val->callback(clear_accum_cb, this);
    g->end();
  }
  name_val = new Fl_Box(40, 130, 225, 25, "XXX Sensor");
  win->end();
}
