// Socket and serial-line primitives of the client link: listening TCP and local
// sockets, the raw serial line, accepting and closing.
#pragma once

// A listening IPv4 TCP socket on `port` (host order) of every local address;
// the descriptor, or -1 after reporting why.
int open_tcp_port(int port);
// A listening local stream socket at `path`; a stale socket file there is removed
// first. The descriptor, or -1 after reporting why.
int open_unix_port(const char* path);
// Opens the serial device non-blocking and sets it raw at 9600 baud; the
// descriptor, or -1 after reporting why.
int open_tty_port(const char* device);
// Accepts one waiting connection (never blocks: the caller polls first);
// the descriptor, or -1 after reporting why.
int accept_tcp_conn(int listen_fd);
// Shuts a socket down in both directions and closes it.
void close_sock(int fd);
