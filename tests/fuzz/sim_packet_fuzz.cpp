// Fuzz target: the simulator's packet input - framing, the SYNC handshake (mode bit 1)
// and the client commands - over a socket pair standing in for the client link, with
// the simulation cycle and the robot packets it sends after each batch.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "packet_stream.h"
#include "sim_state.h"

namespace {

// More than this is not written into the socket pair in one go.
const size_t kMaxStream = 60000;

void drain(int fd) {
  char buf[4096];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in = fuzzstream::stream(data, size);
  if (in.size() > kMaxStream) in.resize(kMaxStream);
  // Command 62 ends the simulator's process, which would end the fuzzing run too.
  bool ends = false;
  fuzzstream::for_each_packet(in, [&](const unsigned char* p, unsigned) {
    ends = p[0] == 62;
    return !ends;
  });
  if (ends) return 0;

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int peer = sv[1];
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  if (!in.empty() && write(peer, in.data(), in.size()) != static_cast<ssize_t>(in.size())) {
    close(sv[0]);
    close(peer);
    return 0;
  }
  // The client has said all it says: the end of its bytes is a disconnect.
  shutdown(peer, SHUT_WR);

  fuzzsim::restore();
  fuzzsim::small_world();
  reset_packet_input();
  fennick_client_fd = sv[0];
  connected = 1;
  if (fuzzstream::flag(data, size)) connected = sync_client() == 0;
  for (int round = 0; connected && !read_fault_flag && round < 100; ++round) {
    process_waiting_packets();
    if (!connected || read_fault_flag) break;
    update_sim();
    send_client_packets();
    drain(peer);
  }
  fennick_client_fd = -1;
  connected = 0;
  close(sv[0]);
  close(peer);
  return 0;
}
