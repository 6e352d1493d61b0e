// Loopback helpers for tests that talk to the programs over sockets.
#pragma once
#include <string>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();
// Connects to 127.0.0.1:port, retrying until timeout_ms; the socket or -1.
int connect_tcp(int port, int timeout_ms);
// Connects to a UNIX-domain stream socket, retrying until timeout_ms; the socket or -1.
int connect_unix(const std::string& path, int timeout_ms);
// Reads exactly n bytes unless timeout_ms passes or the peer closes; the count read.
int read_exact(int fd, void* buf, int n, int timeout_ms);
// Writes all n bytes; false on error.
bool write_all(int fd, const void* buf, int n);

}  // namespace testsupport
