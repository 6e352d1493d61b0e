/*
 * Opens one of three client links and runs the session around it: a listening TCP socket (port
 * taken from the argument or from the "trobot" service entry), a listening local socket at a path,
 * or a serial line that serves as the client connection itself. startup_fennick_server closes the
 * previous link before opening the new one. accept_client and check_connection then poll without
 * blocking for a client and run the SYNC handshake, setting connected on success. shutdown_client
 * and shutdown_fennick_server undo the connection and the listener.
 */
#include "comm-srv.h"

#include "comm-pac.h"
#include "comm-sun.h"
#include "toplevel.h"
#include "win.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int qvconnect_type = LINK_TCP;
int fennick_tcp_fd = -1;

static std::string connect_name;
static std::string pipename;

static void open_tcp_line(const char* port_name) {
  int port = atoi(port_name);
  // When a "trobot" service entry exists, its port overrides the number given; otherwise atoi
  // decides, so "abc" gives 0 and is reported as having no default port.
  struct servent* se = getservbyname("trobot", "tcp");
  if (se) port = ntohs(static_cast<unsigned short>(se->s_port));
  fennick_tcp_fd = -1;
  if (!se && port == 0) {
    printf("\nUnknown serv %s/tcp. No default port given", "trobot");
  } else if (port < 0 || port > 65535) {
    printf("\nPort number out of range: %s", port_name);
  } else {
    fennick_tcp_fd = open_tcp_port(port);
  }
  if (fennick_tcp_fd < 0) printf("\nCouldn't open FENNICK tcp service");
  connect_name = std::string("Tcp port ") + port_name;
}

static void open_child_line(const char* path) {
  pipename = path;
  fennick_tcp_fd = open_unix_port(path);
  if (fennick_tcp_fd < 0) {
    printf("\nCouldn't open FENNICK unix service");
    // Nothing of ours is at the path: there is no file to remove later.
    pipename.clear();
  }
  connect_name = path;
}

static void open_tty_line(const char* device) {
  fennick_client_fd = open_tty_port(device);
  if (fennick_client_fd < 0) {
    printf("\nCouldn't open TTY port %s", device);
    fflush(stdout);
  }
  connect_name = device;
}

int startup_fennick_server(int type, const char* name) {
  // This runs before qvconnect_type is updated at the end, so it closes the listener of the
  // previous link type, not the new one.
  shutdown_fennick_server();
  if (fennick_client_fd >= 0) {
    close(fennick_client_fd);
    fennick_client_fd = -1;
  }
  if (type == LINK_TCP)
    open_tcp_line(name);
  else if (type == LINK_LOCAL)
    open_child_line(name);
  else if (type == LINK_TTY)
    open_tty_line(name);
  qvconnect_type = type;
  reset_packet_input();
  listening_message();
  // A serial link has no listener: for it, being open means the line descriptor itself is valid.
  bool open = type == LINK_TTY ? fennick_client_fd >= 0 : fennick_tcp_fd >= 0;
  return open ? 0 : -1;
}

void listening_message() {
  disconnect_state(0);
  if (qvconnect_type == LINK_TCP)
    smessage("Listening on TCP port ");
  else if (qvconnect_type == LINK_TTY)
    smessage("Listening on TTY port %s", connect_name.c_str());
  else
    smessage("Listening on channel %s", connect_name.c_str());
}

int accept_client() {
  if (qvconnect_type == LINK_TTY) {
    if (fennick_client_fd <= 0) return 0;
    // Clears the fault left by an earlier failed read so that the line can be read again. A client
    // counts as present as soon as one read without waiting brings bytes.
    read_fault_flag = 0;
    return check_in_buf(0) > 0 ? 1 : 0;
  }
  if (fennick_tcp_fd <= 0) return 0;
  // The zero timeout keeps the call from blocking, so accept below only runs when a connection is
  // already waiting.
  struct pollfd p = {fennick_tcp_fd, POLLIN, 0};
  int r = poll(&p, 1, 0);
  if (r < 0) {
    if (errno != EINTR) perror("select");
    return 0;
  }
  if (r == 0) return 0;
  int fd = accept_tcp_conn(fennick_tcp_fd);
  if (fd < 0) {
    printf("\nCouldn't accept FENNICK client connection");
    return 0;
  }
  if (fd == 0) {
    close(fd);
    return 0;
  }
  fennick_client_fd = fd;
  // A new client starts with nothing of the previous one in the packet layer.
  reset_packet_input();
  return 1;
}

void check_connection() {
  if (!accept_client()) return;
  check_timeout(1);
  message("Starting connection...");
  process_events();
  // On a failed handshake the client is dropped and the link goes back to listening, so the next
  // call can accept again.
  if (sync_client() != 0) {
    message("unsuccessful!");
    process_events();
    shutdown_client();
    listening_message();
    return;
  }
  if (qvconnect_type == LINK_TCP)
    smessage("Connected on TCP port ");
  else if (qvconnect_type == LINK_LOCAL)
    smessage("Connected on channel ");
  else
    smessage("Connected on TTY port %s", connect_name.c_str());
  disconnect_state(1);
  // Set last, only after the handshake and the status texts, so the main loop serves only a
  // synchronized client.
  connected = 1;
}

void shutdown_client() {
  // On a serial link the descriptor is the line itself and stays open for the next client;
  // reset_packet_input still discards any partial input.
  if (qvconnect_type != LINK_TTY && fennick_client_fd > 0) {
    close(fennick_client_fd);
    fennick_client_fd = -1;
  }
  reset_packet_input();
}

void shutdown_fennick_server() {
  if (qvconnect_type == LINK_TCP) {
    if (fennick_tcp_fd > 0) {
      close_sock(fennick_tcp_fd);
      fennick_tcp_fd = -1;
    }
  } else if (qvconnect_type == LINK_LOCAL) {
    if (fennick_tcp_fd > 0) {
      close(fennick_tcp_fd);
      fennick_tcp_fd = -1;
    }
    struct stat st;
    // lstat does not follow a symlink, so only a socket actually at the path is unlinked.
    if (!pipename.empty() && lstat(pipename.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      unlink(pipename.c_str());
  }
}
