// What the two planner panel plug-ins share: the menu callbacks that switch the planner
// grid's display layers and obstacle sources, and the "Grad Parameters" window. Each
// plug-in links its own copy; the symbols stay inside it, so the updater of one panel
// never mistakes the other panel's menu items for its own.
#pragma once

#include <FL/Fl_Widget.H>

class QvGradGrid;

#pragma GCC visibility push(hidden)

// Menu callbacks; the user data is the planner grid.
void grad_display_cb(Fl_Widget* w, void* d);
void grad_sonar_cb(Fl_Widget* w, void* d);
void grad_lrf_cb(Fl_Widget* w, void* d);
void grad_artifact_cb(Fl_Widget* w, void* d);
void grad_cb(Fl_Widget* w, void* d);

// Builds the grid's parameter window, not shown, and stores it in its grad_params. The
// caller holds the window lock.
void grad_build_params(QvGradGrid* grid);

#pragma GCC visibility pop
