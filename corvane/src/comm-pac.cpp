/*
 * Implements the simulator's end of the client packet link. Outgoing packets are built in out_buf
 * from index 3 on by the put_buf and write_ helpers, then output_packet adds the 0xFA 0xFB header,
 * the count and the checksum, and writes the packet. Incoming bytes go through a state machine
 * (process_input) into data_buf, and only a packet whose checksum matches is handed on to
 * get_data_byte and its readers. sync_client runs the SYNC 0-1-2 handshake,
 * process_waiting_packets dispatches the commands that arrive each cycle, and send_client_packets
 * answers with status, laser and playlist packets. A failed read or write sets read_fault_flag and
 * clears connected, and output stays muted until reset_packet_input.
 */
#include "comm-pac.h"

#include "comm-rw.h"
#include "loadfile.h"
#include "lrf.h"
#include "robot.h"
#include "seg.h"
#include "servo.h"
#include "simdefs.h"
#include "sonar.h"
#include "timer.h"
#include "world.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Cleared by a client failure or a CLOSE with a positive argument.
int connected = 0;
int single_step_mode = 0;
int step_wait = 0;

int sonar_polling_flag = 0;
int lrf_on = 0;
int send_playlist = 0;

link_display_hooks link_hooks = {nullptr, nullptr};

// While set, output_packet writes nothing; only reset_packet_input clears it.
int read_fault_flag = 0;
// Counts of incoming packets whose checksum matched, and of those that did not.
int accept_count = 0;
int reject_count = 0;

// ---------------------------------------------------------------- messages

// The message texts are cut to this size, as the window's labels hold them.
static const int kMessageMax = 100;

// vsnprintf cuts the text to kMessageMax - 1 characters; with no message hook set, it goes
// nowhere.
static void status_message(const char* fmt, ...) {
  char buf[kMessageMax];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (link_hooks.message) link_hooks.message(buf);
}

static void world_status_message(const char* fmt, ...) {
  char buf[kMessageMax];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  hook_world_message(buf);
}

static void pump_events() {
  if (link_hooks.process_events) link_hooks.process_events();
}

// A client that fails or closes its end is gone: nothing more is written to it and
// the main loop returns to listening.
static void client_failed() {
  // Setting the flag first keeps the rest of the cycle from writing to the dead link.
  read_fault_flag = 1;
  connected = 0;
}

// ---------------------------------------------------------------- output side

static unsigned char out_buf[PAC_BUF];
// Indices 0 to 2 are kept for 0xFA, 0xFB and the count, which output_packet fills in.
static int out_buf_p = 3;

// Bytes past index 255 are dropped without notice, because the count byte (out_buf_p - 1) must fit
// in one byte.
void put_buf_byte(int b) {
  if (out_buf_p <= 255) out_buf[out_buf_p++] = static_cast<unsigned char>(b & 0xFF);
}

// High byte first, as the checksum is read; either both bytes are written or neither is.
void put_buf_int(int v) {
  if (out_buf_p <= 254) {
    out_buf[out_buf_p++] = static_cast<unsigned char>((v >> 8) & 0xFF);
    out_buf[out_buf_p++] = static_cast<unsigned char>(v & 0xFF);
  }
}

// Stops at index 254 so the terminating NUL still fits, so a long string is cut. A null string
// writes only the NUL.
void put_buf_string(const char* s) {
  if (s) {
    for (; *s && out_buf_p <= 254; ++s) put_buf_byte(static_cast<unsigned char>(*s));
  }
  if (out_buf_p <= 254) put_buf_byte(0);
}

void write_packet_header(int type) { put_buf_byte(type); }

// Low byte first: -2 goes out as 0xFE 0xFF.
void write_sint_to_client(int v) {
  put_buf_byte(v & 0xFF);
  put_buf_byte((v >> 8) & 0xFF);
}

void write_word_to_client(long v) {
  unsigned long u = static_cast<unsigned long>(v);
  for (int i = 0; i < 4; ++i) put_buf_byte(static_cast<int>((u >> (8 * i)) & 0xFF));
}

// p[0] is the count, which includes the two checksum bytes, so n is the number of data bytes.
// Pairs are summed big-endian modulo 65536 and an odd last byte is XORed in: data 01 02 03 gives
// 0x0102 ^ 0x03 = 0x0101.
int calc_chksum(const unsigned char* p) {
  int n = p[0] - 2;
  const unsigned char* d = p + 1;
  unsigned sum = 0;
  while (n > 1) {
    sum = (sum + ((d[0] << 8) | d[1])) & 0xFFFF;
    n -= 2;
    d += 2;
  }
  if (n > 0) sum ^= d[0];
  return static_cast<int>(sum);
}

// With L payload bytes, out_buf_p is 3 + L, so the count is L + 2, which covers the checksum
// appended next. The checksum is taken over the count and the payload.
int output_packet() {
  out_buf[0] = 0xFA;
  out_buf[1] = 0xFB;
  out_buf[2] = static_cast<unsigned char>(out_buf_p - 1);
  put_buf_int(calc_chksum(out_buf + 2));
  int r = 0;
  if (!read_fault_flag) {
    r = write_comm_line(out_buf, out_buf_p);
    if (r < 0) client_failed();
  }
  // The buffer is reset even when the write was skipped, so the next packet starts clean.
  out_buf_p = 3;
  return r;
}

// ---------------------------------------------------------------- input side

static unsigned char in_buf[PAC_BUF];
static int in_buf_p = 0;
static int in_buf_max = 0;
static unsigned char data_buf[PAC_BUF];
static int data_buf_p = 1;
// Scanner states: 250 looks for 0xFA, 251 for 0xFB, 2 reads the count and 3 the body. Partial
// state carries over between calls, so a packet split across reads is finished later.
static int pi_state = 250;
static int pi_count = 0;
// Bytes the input machine may still take in this cycle; -1 for no limit.
static int input_budget = -1;

// Drops buffered bytes and any partial packet and clears the fault. It must run before a new
// client is served, or that client's output stays muted.
void reset_packet_input() {
  in_buf_p = in_buf_max = 0;
  pi_state = 250;
  pi_count = 0;
  data_buf[0] = 0;
  data_buf_p = 1;
  read_fault_flag = 0;
}

// Returns the unread bytes already buffered, and reads from the line only when none are left.
// Failure is -1, otherwise the value is whatever read_comm_line returned.
int check_in_buf(int ms) {
  if (in_buf_p < in_buf_max) return in_buf_max - in_buf_p;
  int n = read_comm_line(in_buf, PAC_BUF, ms);
  if (n < 0) {
    in_buf_p = in_buf_max = 0;
    client_failed();
    return -1;
  }
  in_buf_p = 0;
  in_buf_max = n;
  return n;
}

// When the buffer is empty, the read is made with a timeout of -1.
int get_buf_byte() {
  if (in_buf_p < in_buf_max) return in_buf[in_buf_p++];
  int n = read_comm_line(in_buf, PAC_BUF, -1);
  if (n <= 0) {
    in_buf_p = in_buf_max = 0;
    if (n < 0) {
      status_message("read fault");
      client_failed();
    }
    return -1;
  }
  in_buf_p = 0;
  in_buf_max = n;
  return in_buf[in_buf_p++];
}

// Returns 0 as soon as a packet with a matching checksum sits in data_buf, and -1 when the bytes
// or the budget run out first. Each byte taken uses up one unit of the budget.
int process_input() {
  while (input_budget != 0 && check_in_buf(0) > 0) {
    int b = get_buf_byte();
    if (b < 0) return -1;
    if (input_budget > 0) --input_budget;
    switch (pi_state) {
      case 250:
        if (b == 0xFA) pi_state = 251;
        break;
      case 251:
        pi_state = (b == 0xFB) ? 2 : 250;
        break;
      case 2:
        // A count below 3 leaves no room for a command and its checksum.
        if (b < 3) {
          pi_state = 250;
          break;
        }
        pi_count = b;
        data_buf[0] = static_cast<unsigned char>(b);
        data_buf_p = 1;
        pi_state = 3;
        break;
      case 3:
        // Of the count bytes, count - 1 are stored (the data plus the checksum's high byte) and
        // the last one is the low byte. A count of 4 stores 2 data bytes and the high byte, then
        // compares against the fourth.
        if (pi_count - 1 > 0) {
          --pi_count;
          data_buf[data_buf_p++] = static_cast<unsigned char>(b);
        } else {
          --pi_count;
          pi_state = 250;
          if (data_buf[data_buf_p - 1] * 256 + b == calc_chksum(data_buf)) {
            ++accept_count;
            // Rewinds so that the readers start at the command byte.
            data_buf_p = 1;
            return 0;
          }
          // A failed packet is dropped and scanning resumes at state 250.
          ++reject_count;
        }
        break;
      default:
        pi_state = 250;
        break;
    }
  }
  return -1;
}

// The count minus the 2 checksum bytes minus what has been read: for count 4 and data_buf_p 1, 2
// bytes are left.
int data_bytes_left() { return data_buf[0] - data_buf_p - 1; }

// Reading past the end gives 0, so a short packet reads as zero arguments.
int get_data_byte() {
  if (data_bytes_left() <= 0) return 0;
  return data_buf[data_buf_p++];
}

// Bytes 0x18 0xFC give 0xFC18, which becomes -1000.
int read_sint_from_client() {
  int lo = get_data_byte();
  int hi = get_data_byte();
  int v = lo | (hi << 8);
  return v >= 0x8000 ? v - 0x10000 : v;
}

// A length byte followed by that many characters, capped at PAC_STRING_MAX. The static buffer is
// overwritten by the next call.
const char* read_string_from_client() {
  static char str[200];
  int len = get_data_byte();
  if (len > PAC_STRING_MAX) len = PAC_STRING_MAX;
  if (len <= 0) len = 0;
  for (int i = 0; i < len; ++i) str[i] = static_cast<char>(get_data_byte());
  str[len] = '\0';
  return str;
}

// ---------------------------------------------------------------- handshake

// Besides the 5 s of silence, a client that keeps sending wrong SYNC packets must
// not hold the simulator in the handshake for ever.
static const int kSyncSilenceMs = 5000;
static const int kSyncDeadlineMs = 10000;
// Largest payload that keeps its checksum.
static const int kMaxPayload = 251;

// Answers a SYNC step with its own number. For step 2 the robot's three names follow, each with
// its NUL. room counts the name bytes left after the type byte.
void echo_packet(int a) {
  put_buf_byte(a);
  if (a == 2) {
    // The three names are cut so that the payload keeps its checksum.
    const char* names[3] = {robot_name, robot_class, robot_subclass};
    int room = kMaxPayload - 1;
    for (int i = 0; i < 3; ++i) {
      // A 300-character first name keeps 247 bytes. That leaves room 2, so the second name is
      // empty and the third is too, for a payload of 251 bytes.
      int keep = room - (3 - i);  // this name's NUL and those of the ones after it
      int len = static_cast<int>(strnlen(names[i], PARAM_TEXT_MAX));
      if (len > keep) len = keep;
      for (int k = 0; k < len; ++k) put_buf_byte(static_cast<unsigned char>(names[i][k]));
      put_buf_byte(0);
      room -= len + 1;
    }
  }
  output_packet();
}

// Expects SYNC 0, 1 and 2 in order. A wrong number is answered with 255 and the sequence restarts
// at 0. The result is 0 after step 2, or -1 after 5 s of silence, at the 10 s deadline, or on a
// link fault.
int sync_client() {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(kSyncDeadlineMs);
  int expected = 0;
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count());
    if (left <= 0) return -1;
    if (check_in_buf(left < kSyncSilenceMs ? left : kSyncSilenceMs) <= 0) return -1;
    // The packet is not complete yet, so the loop waits for more bytes.
    if (process_input() != 0) continue;
    int b = get_data_byte();
    status_message("SYNC>>> %d", b);
    pump_events();
    if (b == expected) {
      echo_packet(b);
      ++expected;
    } else {
      echo_packet(255);
      expected = 0;
    }
    if (read_fault_flag) return -1;
    if (expected > 2) return 0;
  }
}

// ---------------------------------------------------------------- commands

static const double kDegToRad = 0.017453292519943295;
static const double kRadToDeg = 57.29577951308232;

// Truncation toward zero into an int, safe for any value: the packets keep only
// the low bits of the result, so a value beyond the int range keeps its low 16
// bits and a value that is no number gives 0.
static int trunc_int(double v) {
  if (!std::isfinite(v)) return 0;
  double t = std::trunc(v);
  if (t >= -2147483648.0 && t <= 2147483647.0) return static_cast<int>(t);
  // A result outside the int range keeps the value modulo 65536: 5e9 gives 61952, which has the
  // same low 16 bits.
  double low = std::fmod(t, 65536.0);
  if (low < 0) low += 65536.0;
  return static_cast<int>(low);
}

// Wraps a position in client units into 0 to 32767, so -1 becomes 32767. A non-finite quotient
// gives 0.
int norm_pos(float v) {
  double t = std::trunc(static_cast<double>(v) / dist_conv_factor);
  if (!std::isfinite(t)) return 0;
  double r = std::fmod(t, 32768.0);
  if (r < 0) r += 32768.0;
  return static_cast<int>(r);
}

// Zeros the velocities and the odometry pose dx, dy and dth, so the client's pose restarts at its
// origin.
static void stop_and_reset() {
  c_trvel(0);
  c_rotvel_deg(0);
  fennick.dx = fennick.dy = fennick.dth = 0;
}

static int stepcount = 0;

// The first byte is the command. An optional type byte follows: 0x3B is a positive integer, 0x1B a
// negated one and 0x2B a string. Any other type is kept as arg, and with no argument arg stays 0.
void process_one_client_packet() {
  int cmd = get_data_byte();
  int arg = 0;
  const char* str = nullptr;
  if (data_bytes_left() > 0) {
    int type = get_data_byte();
    switch (type) {
      case 0x3B:
        arg = read_sint_from_client();
        break;
      case 0x1B:
        arg = -read_sint_from_client();
        break;
      case 0x2B:
        arg = 0x2B;
        str = read_string_from_client();
        break;
      case 0x4C:
        arg = 0;
        break;
      default:
        arg = type;
        printf("\n*** Warning: bad argument type %d in packet.", type);
        break;
    }
  }

  switch (cmd) {
    case 0:  // PULSE
    case 4:  // ENABLE
    case 90:  // SOUND
    case 92:  // SOUNDTOG
      break;
    case 1:  // OPEN
      status_message("Client open request");
      sonar_polling_flag = 1;
      stop_and_reset();
      break;
    case 2:  // CLOSE
      status_message("Client close request");
      // A string argument also counts, since it sets arg to 0x2B.
      if (arg > 0) {
        step_wait = 0;
        connected = 0;
        stop_and_reset();
      }
      break;
    case 3:  // POLLING
      // Any string argument switches polling on; an integer switches it off.
      sonar_polling_flag = str ? 1 : 0;
      break;
    case 5:  // SETA
      // The position servo brakes with this acceleration: at 0 a move never ends,
      // below 0 it speeds up without bound.
      if (arg <= 0) {
        printf("\nAcceleration of %d refused: %g mm/s2 kept", arg, static_cast<double>(fennick.mta));
        world_status_message("*** Warning: acceleration of %d refused", arg);
        break;
      }
      // The rotational acceleration follows the translational one: 500 gives 2.
      fennick.mta = static_cast<float>(arg);
      fennick.mra = static_cast<float>(arg * 0.004);
      break;
    case 6:  // SETV
      fennick.mtv = static_cast<float>(arg);
      break;
    case 7:  // SETO
      robot_set_origin();
      break;
    case 8:  // MOVE
      // -1 means no heading target. MOVE, ROTATE and RVEL drop any target left by HEAD or DHEAD.
      head_control = -1;
      c_move(static_cast<float>(arg));
      break;
    case 9:  // ROTATE
    case 14:
      head_control = -1;
      c_rotate_deg(static_cast<float>(arg));
      break;
    case 10:  // SETRV
      fennick.mrv = static_cast<float>(arg);
      break;
    case 11:  // VEL
      c_trvel(static_cast<float>(arg));
      break;
    case 12:  // HEAD
      // Turns by the signed difference between the target heading and the present one.
      head_control = norm_angle(arg * kDegToRad);
      c_rotate(norm2_angle(static_cast<double>(head_control) - fennick.dth));
      break;
    case 13:  // DHEAD
      if (arg == 0) {
        head_control = -1;
        c_rotvel_deg(0);
      } else {
        // The step is added to the current target, or to the present heading when there is none.
        if (head_control < 0) head_control = fennick.dth;
        head_control = norm_angle(head_control + arg * kDegToRad);
        c_rotate(norm2_angle(static_cast<double>(head_control) - fennick.dth));
      }
      break;
    case 15:  // SAY
      status_message("SAYING: %s", str ? str : "");
      break;
    case 21:  // RVEL
      head_control = -1;
      c_rotvel_deg(static_cast<float>(arg));
      break;
    case 22:  // DCHEAD
      head_control = norm_angle(fennick.dth + arg * kDegToRad);
      c_rotate(norm2_angle(static_cast<double>(head_control) - fennick.dth));
      break;
    case 28:  // SONAR
      sonar_polling_flag = 1;
      break;
    case 32: {  // VEL2
      // The high and low bytes are signed wheel speeds in steps of vel2_divisor. arg 0x0A14 gives
      // h = 10 and l = 20 steps, and a translational velocity of 15 steps.
      int h = static_cast<signed char>((arg >> 8) & 0xFF) * vel2_divisor;
      int l = static_cast<signed char>(arg & 0xFF) * vel2_divisor;
      c_trvel(static_cast<float>((l + h) * 0.5));
      c_rotvel_deg(static_cast<float>((l - h) * 28.64788975654116 * 0.0056));
      break;
    }
    case 35:  // ADSEL
      lrf_on = arg != 0 ? 1 : 0;
      break;
    case 36:  // GRIPPERVAL
      // Setting the start angle switches the laser off until the increment command switches it on
      // again.
      lrf_on = 0;
      lrf_start_angle = static_cast<float>(arg);
      break;
    case 37:  // GRIPPERPACREQUEST
      lrf_end_angle = static_cast<float>(arg);
      break;
    case 38:
      // The increment is arg / 100, so 50 gives 0.5; a refused increment leaves lrf_on unchanged.
      if (set_lrf_scan(static_cast<float>(arg / 100.0)) == 0)
        lrf_on = 1;
      else
        world_status_message("*** Warning: laser increment of 0 refused");
      break;
    case 61:  // LOADPARAM
      if (str && *str) load_param_file(str);
      break;
    case 62:  // ENDSIM
      status_message("Client exit request");
      printf("\nClient exit request\n");
      fflush(stdout);
      exit(0);
    case 63:  // LOADWORLD
      if (str && *str) {
        load_file(str);
      } else {
        // An empty name empties the world and redraws it.
        world.w = world.h = 0;
        reset_world();
        hook_redraw_window();
      }
      break;
    case 64:  // STEP
      // Positive starts single-step mode and holds the cycle, negative releases one step, and zero
      // returns to continuous running.
      if (arg > 0) {
        status_message("Starting single step mode");
        single_step_mode = 1;
        step_wait = 1;
        stepcount = 1;
      } else if (arg < 0) {
        status_message("step...%d", stepcount);
        ++stepcount;
        step_wait = 0;
      } else {
        status_message("Returning to continuous simulation");
        single_step_mode = 0;
      }
      break;
    case 66:  // SETSIMORIGINX
      world.orx = static_cast<float>(arg);
      break;
    case 67:  // SETSIMORIGINY
      world.ory = static_cast<float>(arg);
      break;
    case 68:  // SETSIMORIGINTH: kept in degrees, like the world file's "position"
      world.orth = static_cast<float>(arg);
      break;
    case 69:  // RESETSIMTOORIGIN
      // The origin heading is kept in degrees and turned to radians only here.
      jump_robot(world.orx, world.ory, static_cast<float>(world.orth * kDegToRad));
      break;
    case 91:  // PLAYLIST
      send_playlist = 1;
      break;
    default:
      world_status_message("*** Warning: bad packet type %d", cmd);
      break;
  }
}

void process_waiting_packets() {
  // Only what had arrived when the cycle began: a client that sends without pause
  // cannot keep the simulator in this loop.
  int pending = check_in_buf(0);
  if (pending <= 0) return;
  // The bytes already buffered plus those pending on the line. Packets that arrive later wait for
  // the next cycle.
  input_budget = pending + comm_line_pending();
  while (input_budget != 0 && process_input() == 0) {
    check_timeout(1);
    process_one_client_packet();
    // A CLOSE or a link failure ends the dispatch in mid-batch.
    if (!connected) break;
  }
  // Unlimited again, which sync_client's calls to process_input rely on.
  input_budget = -1;
}

// ---------------------------------------------------------------- robot packets

void send_motor_packet() {
  // Type 0x32 when stopped and 0x33 when moving, followed by the wrapped x and y, the heading, two
  // wheel velocities, the bumpers, the heading target (or the heading), the compass and the sonar
  // block.
  const simrobot& r = fennick;
  put_buf_byte(r.tv == 0 && r.rv == 0 ? 0x32 : 0x33);
  write_sint_to_client(norm_pos(r.dx));
  write_sint_to_client(norm_pos(r.dy));
  write_sint_to_client(trunc_int(r.dth / angle_conv_factor));
  int d = trunc_int(r.rv / diff_conv_factor);
  // The two wheel velocities are tv - d and tv + d.
  write_sint_to_client(trunc_int((r.tv - d) / vel_conv_factor));
  write_sint_to_client(trunc_int((r.tv + d) / vel_conv_factor));
  put_buf_byte(130);
  write_sint_to_client(bumper_int());
  double h = head_control >= 0 ? head_control : r.dth;
  write_sint_to_client(trunc_int(h / angle_conv_factor));
  write_sint_to_client(0);
  // Halved degrees so the value fits one byte: a compass of pi radians sends 90.
  put_buf_byte(trunc_int(r.compass * kRadToDeg * 0.5));
  // When polling, the block is a count of 2 and two readings, each tagged with its sonar number.
  // The number moves on cyclically, so successive packets go round the ring.
  if (sonar_polling_flag) {
    put_buf_byte(2);
    for (int i = 0; i < 2; ++i) {
      ++current_sonar_num;
      if (current_sonar_num >= sonar_num) current_sonar_num = 0;
      put_buf_byte(current_sonar_num);
      write_sint_to_client(current_sonar_value());
    }
  } else {
    put_buf_byte(0);
  }
  output_packet();

  // An extra 0xB0 packet carrying the true pose as 4-byte values, with the heading in tenths of a
  // degree.
  if (output_abs_packet) {
    put_buf_byte(0xB0);
    write_word_to_client(trunc_int(r.x));
    write_word_to_client(trunc_int(r.y));
    write_word_to_client(trunc_int(r.th * kRadToDeg * 10));
    output_packet();
  }
}

// The scan goes out in packets of at most 100 beams, each with the pose, the total count, the
// first index and its own count. 181 beams make two packets of 100 and 81, the first 212 bytes
// long.
void send_lrf_packet() {
  do_lrf();
  int num = lrf_num;
  if (num > LRF_MAX) num = LRF_MAX;
  for (int i = 0; i < num; i += 100) {
    int k = num - i < 100 ? num - i : 100;
    put_buf_byte(0x60);
    write_sint_to_client(norm_pos(fennick.dx));
    write_sint_to_client(norm_pos(fennick.dy));
    write_sint_to_client(trunc_int(fennick.dth / angle_conv_factor));
    write_sint_to_client(num);
    write_sint_to_client(i);
    put_buf_byte(k);
    for (int j = 0; j < k; ++j) write_sint_to_client(trunc_int(lrf_buffer[i + j]));
    output_packet();
  }
}

// Type 0xD0 followed by 26 zero bytes.
void send_blank_playlist() {
  put_buf_byte(0xD0);
  for (int i = 0; i < 26; ++i) put_buf_byte(0);
  output_packet();
}

// The status packet goes out on every call. Laser packets follow only while lrf_on is set, and the
// playlist goes once per request.
void send_client_packets() {
  send_motor_packet();
  if (lrf_on) send_lrf_packet();
  if (send_playlist) {
    send_blank_playlist();
    send_playlist = 0;
  }
}
