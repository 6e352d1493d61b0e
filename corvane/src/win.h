// The simulator's Motif window: the application, its menus and file dialogs, the
// status and world labels, the window title and the event pump.
#pragma once

// Builds the widget tree (width x height shell) and returns the drawing area's X
// window. The toolkit removes the options it knows from argc/argv.
unsigned long create_app(int width, int height, int* argc, char** argv);
// Dispatches every pending toolkit event (never waits for one).
void process_events();
// Pauses ms milliseconds unless an event is pending.
void yield_it(int ms);
// Status label.
void message(const char* text);
void smessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// World label.
void world_message(const char* text);
void world_smessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "Disconnect" usable (1) or greyed out (0).
void disconnect_state(int which);
// Window title "Brennsim:  <name>  -- <class> server [<subclass>]".
void set_titlebar(const char* name);
