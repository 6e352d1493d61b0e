// Robot parameter files: key and value lines, the sonar mount table and the laser beam table.
#include "loadfile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "lrf.h"
#include "robot.h"
#include "simdefs.h"
#include "sonar.h"

// Defaults stay in force until a parameter file names the key. The first four, like
// RangeConvFactor and RobotRadius, are replaced only by positive finite values.
float vel_conv_factor = 1.0f;
float angle_conv_factor = 0.001534f;
float dist_conv_factor = 0.785f;
float diff_conv_factor = 0.003333f;
int output_abs_packet = 0;
int vel2_divisor = 4;
// Rows of sonar_spec_array in use. save_int keeps it within 0..SONAR_MAX, and SonarUnit lines can
// only address rows below it.
int sonar_num = 16;

// The default scan runs from 90 down to -90 degrees in -1 degree steps, which is the 181 beams of
// lrf_num: (90 - (-90)) / 1 + 1 = 181. Reading a file does not recompute lrf_num from the angles.
float lrf_start_angle = 90;
float lrf_end_angle = -90;
float lrf_inc_angle = -1;
float lrf_short_range = 100;
int lrf_num = 181;

char robot_class[PARAM_TEXT_MAX] = "dravik";
char robot_subclass[PARAM_TEXT_MAX] = "tz5w";
char robot_name[PARAM_TEXT_MAX] = "corvane";
// Names that are not exact paths are joined as param_dir + name + ".p", with no separator added.
char param_dir[PARAM_TEXT_MAX] = "";

// Builds one mount row from millimetres and degrees, in the same {x, y, cos, sin, rad} order that
// save_sonar_unit writes. For example, SONAR_ROW(115, 130, 90) gives cos near 0, sin 1 and about
// 1.5708 rad.
#define SONAR_ROW(x, y, deg)                                                          \
  {                                                                                   \
    x, y, (float)std::cos((deg) * SIM_DEG_TO_RAD), (float)std::sin((deg) * SIM_DEG_TO_RAD), \
        (float)((deg) * SIM_DEG_TO_RAD)                                               \
  }

// Sixteen rows hold mounts around the body. The other eight sit at the origin facing 0 rad until a
// SonarUnit line fills them.
float sonar_spec_array[SONAR_MAX][5] = {
    SONAR_ROW(115, 130, 90),     SONAR_ROW(155, 115, 50),     SONAR_ROW(190, 80, 30),
    SONAR_ROW(210, 25, 10),      SONAR_ROW(210, -25, -10),    SONAR_ROW(190, -80, -30),
    SONAR_ROW(155, -115, -50),   SONAR_ROW(115, -130, -90),   SONAR_ROW(-115, -130, -90),
    SONAR_ROW(-155, -115, -130), SONAR_ROW(-190, -80, -150),  SONAR_ROW(-210, -25, -170),
    SONAR_ROW(-210, 25, 170),    SONAR_ROW(-190, 80, 150),    SONAR_ROW(-155, 115, 130),
    SONAR_ROW(-115, 130, 90),    SONAR_ROW(0, 0, 0),          SONAR_ROW(0, 0, 0),
    SONAR_ROW(0, 0, 0),          SONAR_ROW(0, 0, 0),          SONAR_ROW(0, 0, 0),
    SONAR_ROW(0, 0, 0),          SONAR_ROW(0, 0, 0),          SONAR_ROW(0, 0, 0),
};

// All zero until make_lrf_table runs: on load when a scan angle key was read, in setup_sim_robot,
// or through set_lrf_scan.
float lrf_spec_array[LRF_MAX][3];

namespace {

struct float_key {
  const char* name;
  float* var;
};
struct int_key {
  const char* name;
  int* var;
};
struct str_key {
  const char* name;
  char* var;  // PARAM_TEXT_MAX characters
};

// Keys are matched exactly, case included. Several entries point into other modules' variables
// (fennick, laser and noise settings), so a file writes them directly. The null entry ends each
// table.
const float_key floatvars[] = {
    {"VelConvFactor", &vel_conv_factor},
    {"AngleConvFactor", &angle_conv_factor},
    {"DistConvFactor", &dist_conv_factor},
    {"DiffConvFactor", &diff_conv_factor},
    {"EncodeJitter", &encode_jitter},
    {"AngleJitter", &angle_jitter},
    {"AngleDrift", &angle_drift},
    {"RangeConvFactor", &range_conv_factor},
    {"RobotRadius", &fennick.rad},
    {"MaxVelocity", &fennick.mtv},
    {"MaxRVelocity", &fennick.mrv},
    {"lrfStartAngle", &lrf_start_angle},
    {"lrfEndAngle", &lrf_end_angle},
    {"lrfIncAngle", &lrf_inc_angle},
    {"lrfJitter", &lrf_jitter},
    {"lrfRobotX", &lrf_robot_x},
    {"lrfRobotY", &lrf_robot_y},
    {"lrfMinRange", &lrf_short_range},
    {"lrfMaxRange", &lrf_long_range},
    {nullptr, nullptr},
};

const int_key intvars[] = {
    {"SonarNum", &sonar_num},
    {"Holonomic", &holonomic},
    {"AbsPacket", &output_abs_packet},
    {"Vel2Divisor", &vel2_divisor},
    {nullptr, nullptr},
};

const str_key strvars[] = {
    {"Class", robot_class},
    {"Subclass", robot_subclass},
    {"Name", robot_name},
    {nullptr, nullptr},
};

// Set when any of the three scan angle keys appears, even if its value then fails to parse.
// load_param_file clears it first and rebuilds the beam table when it is set.
int lrf_flag = 0;
// Holds the key of the line being read. A key longer than 99 characters is cut to 99, and the rest
// of it becomes part of the value.
char strbuf[PARAM_TEXT_MAX];

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Values that only mean something above zero: the divisors of the robot packets (zero,
// negative or not a number would wreck every packet) and the robot's radius (the body
// that is drawn and that touches walls).
bool must_be_positive(const float* var) {
  return var == &vel_conv_factor || var == &angle_conv_factor || var == &dist_conv_factor ||
         var == &diff_conv_factor || var == &range_conv_factor || var == &fennick.rad;
}

void save_float(const char* key, float* var, const char* value) {
  float v;
  // %f skips the blank left after the key. A value that is not a number leaves the variable
  // unchanged, with no message.
  if (std::sscanf(value, "%f", &v) != 1) return;
  // The negated test also refuses NaN, since every comparison with NaN is false. For example, 0,
  // -2 or nan for DistConvFactor keeps the old value.
  if (must_be_positive(var) && !(v > 0 && std::isfinite(v))) {
    std::printf("%s %g refused: it must be a positive number; kept %g\n", key, v, *var);
    std::fflush(stdout);
    return;
  }
  *var = v;
}

void save_int(const char* key, int* var, const char* value) {
  int v;
  if (std::sscanf(value, "%d", &v) != 1) return;
  // SONAR_MAX itself is accepted; it means every row of the table is in use.
  if (var == &sonar_num && (v < 0 || v > SONAR_MAX)) {
    std::printf("%s %d refused: the sonar table holds 0 to %d sonars; kept %d\n", key, v,
                SONAR_MAX, *var);
    std::fflush(stdout);
    return;
  }
  *var = v;
}

void save_str(char* var, const char* value) {
  char word[PARAM_TEXT_MAX];
  // The width of 99 leaves room for the terminator in word, which has the same PARAM_TEXT_MAX size
  // as every target.
  if (std::sscanf(value, "%99s", word) != 1) return;
  cut_text(var, PARAM_TEXT_MAX, "%s", word);
}

void save_sonar_unit(const char* value) {
  int n, x, y, th;
  // The fields are index, x mm, y mm and heading in whole degrees. For example, "SonarUnit 3 210
  // 25 10" sets row 3 to x 210, y 25 and about 0.1745 rad. Text after the fourth number is
  // ignored.
  if (std::sscanf(value, "%d %d %d %d", &n, &x, &y, &th) != 4) return;
  // The row must be below sonar_num, so rows past the current count need a SonarNum line earlier
  // in the file.
  if (n < 0 || n >= sonar_num || n >= SONAR_MAX) return;
  double r = th * SIM_PI / 180;
  sonar_spec_array[n][0] = (float)x;
  sonar_spec_array[n][1] = (float)y;
  sonar_spec_array[n][2] = (float)std::cos(r);
  sonar_spec_array[n][3] = (float)std::sin(r);
  sonar_spec_array[n][4] = (float)r;
}

void proc_param(const char* key, const char* value) {
  if (!std::strcmp(key, "lrfStartAngle") || !std::strcmp(key, "lrfEndAngle") ||
      !std::strcmp(key, "lrfIncAngle"))
    lrf_flag = 1;
  // Tables are tried float, then int, then string, and the first match wins. Any other key except
  // SonarUnit is ignored without a message.
  for (const float_key* k = floatvars; k->var; k++) {
    if (!std::strcmp(key, k->name)) return save_float(key, k->var, value);
  }
  for (const int_key* k = intvars; k->var; k++) {
    if (!std::strcmp(key, k->name)) return save_int(key, k->var, value);
  }
  for (const str_key* k = strvars; k->var; k++) {
    if (!std::strcmp(key, k->name)) return save_str(k->var, value);
  }
  if (!std::strcmp(key, "SonarUnit")) save_sonar_unit(value);
}

void proc_param_line(const char* line) {
  // Only a semicolon in the first column marks a comment. One after blanks becomes a key that
  // matches nothing, so that line is ignored too.
  if (line[0] == ';') return;
  const char* p = line;
  while (*p && is_blank(*p)) p++;
  if (!*p) return;
  size_t len = 0;
  while (p[len] && !is_blank(p[len]) && len + 1 < sizeof strbuf) {
    strbuf[len] = p[len];
    len++;
  }
  strbuf[len] = '\0';
  // The value is the rest of the line, still starting with its blank and ending with the newline
  // that fgets kept; the sscanf formats skip both.
  proc_param(strbuf, p + len);
}

// Each status text goes both to the world message hook and to standard output, flushed so it shows
// at once.
void say(const char* text) {
  hook_world_message(text);
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

int load_param_file(const char* name) {
  lrf_flag = 0;
  if (!name) return 0;
  // A name starting with '.', '/' or '\\', or with a second character ':', is opened as given.
  // Otherwise "tz5w" with param_dir "/p/" becomes "/p/tz5w.p", and with an empty param_dir it
  // becomes "tz5w.p".
  bool exact = name[0] == '.' || name[0] == '/' || name[0] == '\\' ||
               (name[0] != '\0' && name[1] == ':');
  // Paths are built without a length limit; only the shown texts are cut.
  std::string path = exact ? std::string(name) : std::string(param_dir) + name + ".p";
  char text[PARAM_TEXT_MAX];
  std::FILE* f = open_regular_file(path.c_str());
  if (!f) {
    cut_text(text, sizeof text, "Can't open %s", name);
    say(text);
    return -1;
  }
  char buf[PARAM_TEXT_MAX];
  while (std::fgets(buf, sizeof buf, f)) proc_param_line(buf);
  cut_text(text, sizeof text, exact ? "Processed %s" : "Processed %s.p", name);
  say(text);
  cut_text(text, sizeof text, "Simulator in %s", name);
  hook_set_titlebar(text);
  // The rebuild comes after the whole file, so the order of the angle keys does not matter. It
  // uses lrf_num as it stands.
  if (lrf_flag) make_lrf_table();
  std::fclose(f);
  return 0;
}

void make_lrf_table() {
  // A negative count is taken by its magnitude. The negation is done in long so that the most
  // negative int cannot overflow.
  long beams = lrf_num < 0 ? -(long)lrf_num : lrf_num;
  if (beams > LRF_MAX) {
    std::printf("Laser beam count %ld cut to %d\n", beams, LRF_MAX);
    std::fflush(stdout);
    beams = LRF_MAX;
  }
  lrf_num = (int)beams;
  // Beam i points at start + i * increment degrees, summed step by step in double. The defaults
  // give 90, 89, ..., -90 for beams 0 to 180. lrf_end_angle is not read here.
  double a = lrf_start_angle;
  for (int i = 0; i < lrf_num; i++) {
    double r = a * SIM_PI / 180;
    lrf_spec_array[i][0] = (float)std::cos(r);
    lrf_spec_array[i][1] = (float)std::sin(r);
    lrf_spec_array[i][2] = (float)r;
    a += lrf_inc_angle;
  }
}

int set_lrf_scan(float inc_deg) {
  // A zero increment would divide by zero below; infinite and NaN increments are refused along
  // with it.
  if (inc_deg == 0 || !std::isfinite(inc_deg)) {
    std::printf("Laser increment of %g refused: the scan is unchanged\n", inc_deg);
    std::fflush(stdout);
    return -1;
  }
  lrf_inc_angle = inc_deg;
  // The quotient is taken in single precision, like the angles it is made of: 180 / 0.3
  // rounds to 600 and the scan keeps its end beam.
  float span = (lrf_start_angle - lrf_end_angle) / lrf_inc_angle;
  // The count is whole steps from start to end plus the start beam. For example, 90 to -90 at -0.5
  // gives 360 + 1 = 361 beams. fabs makes the count the same for either sign of the increment; the
  // sign only sets which way the beams run from the start.
  double beams = std::trunc(std::fabs((double)span)) + 1;
  // Written as a negated test so that a NaN count is also cut to LRF_MAX before the int
  // conversion.
  if (!(beams <= LRF_MAX)) {
    std::printf("Laser beam count %.0f cut to %d\n", beams, LRF_MAX);
    std::fflush(stdout);
    beams = LRF_MAX;
  }
  lrf_num = (int)beams;
  make_lrf_table();
  return 0;
}
