// Millisecond timing of the simulator: the pause that pads each 100 ms cycle and
// the difference of two times of day.
#pragma once

#include <sys/time.h>

// Milliseconds from `earlier` to `later` (microseconds truncated toward zero).
int tvsub(const struct timeval* later, const struct timeval* earlier);
// Blocking pause of `milliseconds` (at least one sleep of 5 ms); it ends once at
// least `milliseconds` - 5 ms have passed.
void ms_pause(int milliseconds);
// Pads the time since the previous call to `ms` milliseconds; returns the pause made.
int int_time(int ms);
// One simulation cycle: int_time(100).
int cycle_time();

// Inactivity timeout in seconds (0: none) and the last activity, whole seconds
// (-1: never).
extern int timeout_value;
extern long time_of_last_activity;
// Records activity (non-zero argument) and ends the program with status 0 once
// more than timeout_value seconds have passed without any.
void check_timeout(int activity);
