// The client link: one client at a time over a listening TCP socket, a listening
// local socket or a serial line; accepting, the SYNC handshake and shutting down.
#pragma once

#include "comm-rw.h"

// Link types of startup_fennick_server.
enum { LINK_TCP = 0, LINK_TTY = 5, LINK_LOCAL = 6 };

extern int qvconnect_type;      // LINK_TCP, LINK_TTY or LINK_LOCAL
extern int fennick_tcp_fd;      // listening socket, -1 when none

// Opens the link of `type` on `name` (port, device or socket path) after closing
// any previous one, and shows the listening message. 0 when the link is open, -1 when
// it could not be opened (reported on standard output).
int startup_fennick_server(int type, const char* name);
// One attempt to accept a client and pass the SYNC handshake; sets `connected`.
void check_connection();
// 1 when a client is there, 0 otherwise; never blocks.
int accept_client();
// Ends the client connection (the serial line itself stays open).
void shutdown_client();
// Closes the listening socket or removes the local socket file.
void shutdown_fennick_server();
// Greys out "Disconnect" and shows the listening text in the status label.
void listening_message();
