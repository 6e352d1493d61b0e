// The simulator's spine: directories, options, the three-state main loop
// (setup, listening, connected) and the 100 ms connected cycle.
#pragma once

#include "comm-pac.h"
#include "timer.h"

extern int top_argc;
extern char** top_argv;

// 1 when a top directory was found in the environment variable or the file's first
// line (the parameter and world directories are then set), 0 otherwise.
int set_directories(const char* env_variable, const char* file_name);
// Creates the window and parses the options.
void setup_sim();
// One connected cycle.
void update_and_comm();
// One pass of the main loop.
void do_toplevel();
