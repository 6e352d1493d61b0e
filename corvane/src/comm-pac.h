// The robot packet protocol on the simulator side: framing and checksum of every
// packet, the SYNC handshake, the client's commands and the packets sent each cycle.
#pragma once

// ---- session state shared with the main loop ----
extern int connected;         // a client passed the handshake and is served
extern int single_step_mode;  // the client switched single-step mode on
extern int step_wait;         // in single-step mode: the next step is held back

// ---- protocol state ----
extern int sonar_polling_flag;  // status packets carry two sonar readings
extern int lrf_on;              // laser packets each cycle
extern int send_playlist;       // a playlist packet is due in the next cycle

// The window's status label and event pump, filled in by the window module; null
// without a window (the texts then go nowhere).
struct link_display_hooks {
  void (*message)(const char* text);
  void (*process_events)();
};
extern link_display_hooks link_hooks;

// ---- framing ----
constexpr int PAC_BUF = 256;
constexpr int PAC_STRING_MAX = 100;  // characters taken from a client's string

extern int read_fault_flag;  // a read on this client failed: nothing more is written
extern int accept_count;     // packets accepted by their checksum
extern int reject_count;     // packets dropped for a wrong checksum

void put_buf_byte(int b);
void put_buf_int(int v);
void put_buf_string(const char* s);
void write_packet_header(int type);
void write_sint_to_client(int v);
void write_word_to_client(long v);
// Frames and writes the packet being built; the write's result (0 when nothing was
// written). A failed write ends the client.
int output_packet();
// Checksum of the packet whose count byte p points at.
int calc_chksum(const unsigned char* p);

// Bytes available, reading once (waiting up to ms) when the buffer is empty; -1
// after a failed read, which ends the client.
int check_in_buf(int ms);
int get_buf_byte();
// 0 as soon as one packet was accepted (its payload is then ready), -1 when the
// available bytes ran out first.
int process_input();
int get_data_byte();
int data_bytes_left();
int read_sint_from_client();
const char* read_string_from_client();
// Empties the input buffer and puts the input machine in its start state; for a
// new client.
void reset_packet_input();

// ---- commands and robot packets ----
// 0 when the SYNC 0, 1, 2 handshake succeeded, -1 otherwise.
int sync_client();
// Dispatches every complete packet that had arrived when the call began.
void process_waiting_packets();
void process_one_client_packet();
// Status packet (and absolute-pose packet), laser packets, playlist packet.
void send_client_packets();
void send_motor_packet();
void send_lrf_packet();
void send_blank_playlist();
void echo_packet(int a);
// Odometry position in 15-bit position units.
int norm_pos(float v);
