/*
 * Checks the simulator's parameter loader and its laser beam table against the built-in defaults.
 * The Params fixture points param_dir at the test's temporary directory. load_text writes name.p
 * there and loads it by the bare name, so each test sees only the text it wrote. A load sets
 * global settings and the simulated robot's fields key by key, and it records a "Processed"
 * message and a window title. It refuses out-of-range values with a message naming the value kept,
 * and laser angle keys rebuild the beam table. Other tests call set_lrf_scan and make_lrf_table
 * directly to check beam counts and the cap at LRF_MAX.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>

#include "sim_fixture.h"

namespace {

using simtest::SimTest;
using simtest::titles;
using simtest::world_messages;
using simtest::write_file;
constexpr double PI = 3.141592653589793;

class Params : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // The loader puts param_dir directly in front of the name, so the directory needs its trailing
    // slash. FileNamesAndPaths shows that an empty param_dir leaves the working directory.
    std::snprintf(param_dir, PARAM_TEXT_MAX, "%s/", dir_.c_str());
  }
  int load_text(const std::string& text, const std::string& name = "robot") {
    write_file(dir_ + "/" + name + ".p", text);
    // A plain name gets ".p" appended, so the file name is passed without its extension.
    return load_param_file(name.c_str());
  }
};

TEST_F(Params, Defaults) {
  EXPECT_EQ(vel_conv_factor, 1.0f);
  EXPECT_EQ(angle_conv_factor, 0.001534f);
  EXPECT_EQ(dist_conv_factor, 0.785f);
  EXPECT_EQ(diff_conv_factor, 0.003333f);
  EXPECT_EQ(range_conv_factor, 0.268f);
  EXPECT_EQ(sonar_num, 16);
  EXPECT_EQ(vel2_divisor, 4);
  EXPECT_EQ(output_abs_packet, 0);
  EXPECT_EQ(holonomic, 1);
  EXPECT_EQ(lrf_num, 181);
  EXPECT_EQ(lrf_long_range, 8000);
  EXPECT_EQ(lrf_jitter, 50);
  EXPECT_STREQ(robot_class, "dravik");
  EXPECT_STREQ(robot_subclass, "tz5w");
  EXPECT_STREQ(robot_name, "corvane");
  // Columns are x, y and heading in degrees. The table stores the heading in radians in column 4
  // and its cosine in column 2.
  const float rows[16][3] = {{115, 130, 90},     {155, 115, 50},    {190, 80, 30},
                             {210, 25, 10},      {210, -25, -10},   {190, -80, -30},
                             {155, -115, -50},   {115, -130, -90},  {-115, -130, -90},
                             {-155, -115, -130}, {-190, -80, -150}, {-210, -25, -170},
                             {-210, 25, 170},    {-190, 80, 150},   {-155, 115, 130},
                             {-115, 130, 90}};
  for (int i = 0; i < 16; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sonar_spec_array[i][0], rows[i][0]);
    EXPECT_EQ(sonar_spec_array[i][1], rows[i][1]);
    EXPECT_FLOAT_EQ(sonar_spec_array[i][4], (float)(rows[i][2] * PI / 180));
    EXPECT_FLOAT_EQ(sonar_spec_array[i][2], (float)std::cos(rows[i][2] * PI / 180));
  }
  // Rows past the 16-sonar ring stay at position 0 with cosine 1.
  EXPECT_EQ(sonar_spec_array[20][0], 0);
  EXPECT_EQ(sonar_spec_array[20][2], 1);
}

// 181 beams from 90 down to -90 degrees, the angles accumulated by addition.
TEST_F(Params, LaserBeamTable) {
  make_lrf_table();
  // Column 0 holds the cosine, column 1 the sine and column 2 the angle in radians. Beam 0 points
  // at +90 degrees, beam 90 straight ahead and beam 180 at -90.
  EXPECT_FLOAT_EQ(lrf_spec_array[0][2], (float)(PI / 2));
  EXPECT_NEAR(lrf_spec_array[0][0], 0, 1e-7);
  EXPECT_EQ(lrf_spec_array[0][1], 1);
  EXPECT_EQ(lrf_spec_array[90][2], 0);
  EXPECT_EQ(lrf_spec_array[90][0], 1);
  EXPECT_FLOAT_EQ(lrf_spec_array[180][2], (float)(-PI / 2));
  EXPECT_FLOAT_EQ(lrf_spec_array[45][0], (float)std::cos(PI / 4));
  // The client's scan: the sign of the increment sets the direction.
  ASSERT_EQ(set_lrf_scan(1), 0);
  EXPECT_EQ(lrf_num, 181);
  EXPECT_FLOAT_EQ(lrf_spec_array[180][2], (float)(270 * PI / 180));
  ASSERT_EQ(set_lrf_scan(-0.5f), 0);
  EXPECT_EQ(lrf_num, 361);
  // Increments that are not exact in binary: the single-precision quotient keeps the end.
  struct Case {
    float inc;
    int beams;
  } cases[] = {{-0.3f, 601}, {0.3f, 601}, {-0.25f, 721}, {-0.7f, 258}, {-7.0f, 26}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inc);
    ASSERT_EQ(set_lrf_scan(c.inc), 0);
    EXPECT_EQ(lrf_num, c.beams);
  }
}

TEST_F(Params, LaserLimits) {
  testing::internal::CaptureStdout();
  // A zero increment returns -1 and leaves both the count and the increment (default -1) as they
  // were.
  EXPECT_EQ(set_lrf_scan(0), -1);
  EXPECT_EQ(lrf_num, 181);
  EXPECT_EQ(lrf_inc_angle, -1);
  // An increment of -0.1 needs 1801 beams, and the count is cut to LRF_MAX, printed as 1000.
  EXPECT_EQ(set_lrf_scan(-0.1f), 0);
  EXPECT_EQ(lrf_num, LRF_MAX);
  // A negative count is taken by its size: -5000 becomes 5000 and is then cut to 1000, while -181
  // becomes 181.
  lrf_num = -5000;
  make_lrf_table();
  EXPECT_EQ(lrf_num, LRF_MAX);
  lrf_num = -181;
  make_lrf_table();
  EXPECT_EQ(lrf_num, 181);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Laser increment of 0 refused: the scan is unchanged"), std::string::npos);
  EXPECT_NE(out.find("Laser beam count 1801 cut to 1000"), std::string::npos);
  EXPECT_NE(out.find("Laser beam count 5000 cut to 1000"), std::string::npos);
}

TEST_F(Params, BundledDefaultRobotEqualsTheBuiltInValues) {
  // The bundled qm7r.p in the test data's params directory must reproduce every built-in default.
  std::snprintf(param_dir, PARAM_TEXT_MAX, "%s/params/", testsupport::data_dir().c_str());
  // The snapshot taken here holds the defaults, and an identical one after loading proves the file
  // restored them.
  simtest::saved_settings before;
  float table[LRF_MAX][3];
  make_lrf_table();
  std::memcpy(table, lrf_spec_array, sizeof table);
  simrobot robot = fennick;
  // Every setting the file names moved off its default: a key missing from the file, or a
  // value different from the built-in one, leaves a difference behind.
  for (float* v : {&vel_conv_factor, &angle_conv_factor, &dist_conv_factor, &diff_conv_factor,
                   &range_conv_factor, &encode_jitter, &angle_jitter, &angle_drift,
                   &lrf_start_angle, &lrf_end_angle, &lrf_inc_angle, &lrf_short_range,
                   &lrf_long_range, &lrf_jitter, &lrf_robot_x, &lrf_robot_y, &fennick.rad,
                   &fennick.mtv, &fennick.mrv})
    *v += 1;
  for (int* v : {&output_abs_packet, &vel2_divisor, &holonomic}) *v += 1;
  sonar_num = SONAR_MAX;
  for (char* v : {robot_class, robot_subclass, robot_name}) std::snprintf(v, PARAM_TEXT_MAX, "x");
  // Only the 16 ring rows are cleared, since those are the rows the file sets. The full sonar
  // snapshots are compared after loading.
  std::memset(sonar_spec_array, 0, 16 * sizeof sonar_spec_array[0]);  // the ring's rows
  // The laser table is cleared, so an equal table afterwards proves that the file's laser keys
  // rebuilt it.
  std::memset(lrf_spec_array, 0, sizeof lrf_spec_array);
  testing::internal::CaptureStdout();
  ASSERT_EQ(load_param_file("qm7r"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Processed qm7r.p\n");
  EXPECT_EQ(world_messages.back(), "Processed qm7r.p");
  EXPECT_EQ(titles.back(), "Simulator in qm7r");
  // memcmp over the whole robot compares every field, including fields the file does not name.
  EXPECT_EQ(std::memcmp(&robot, &fennick, sizeof robot), 0);
  simtest::saved_settings after;
  EXPECT_EQ(std::memcmp(before.sonars, after.sonars, sizeof before.sonars), 0);
  const float fb[] = {before.vel, before.ang, before.dist, before.diff, before.range,
                      before.enc, before.angj, before.drift, before.ls, before.le, before.li,
                      before.lmin, before.lmax, before.lj, before.lx, before.ly};
  const float fa[] = {after.vel, after.ang, after.dist, after.diff, after.range,
                      after.enc, after.angj, after.drift, after.ls, after.le, after.li,
                      after.lmin, after.lmax, after.lj, after.lx, after.ly};
  for (size_t i = 0; i < sizeof fb / sizeof fb[0]; i++) EXPECT_EQ(fb[i], fa[i]) << i;
  EXPECT_EQ(before.abs, after.abs);
  EXPECT_EQ(before.v2, after.v2);
  EXPECT_EQ(before.snum, after.snum);
  EXPECT_EQ(before.holo, after.holo);
  EXPECT_EQ(before.ln, after.ln);
  EXPECT_EQ(before.cls, after.cls);
  EXPECT_EQ(before.sub, after.sub);
  EXPECT_EQ(before.name, after.name);
  ASSERT_EQ(lrf_num, 181);
  // Only the first lrf_num rows are compared, the rows a scan uses.
  EXPECT_EQ(std::memcmp(table, lrf_spec_array, lrf_num * sizeof table[0]), 0);
}

TEST_F(Params, LinesAndKeys) {
  // Per the expectations, the loader skips lines starting with ";" and blank lines, and blanks or
  // a tab separate key from value. Keys match case exactly, so "maxvelocity 5" leaves 800. An
  // unknown key is ignored, and a string key keeps only the first word after it.
  ASSERT_EQ(load_text("; a comment\n"
                      "\n"
                      "   MaxVelocity 800\n"
                      "MaxRVelocity fast\n"
                      "Holonomic 0\n"
                      "Class  rover extra words\n"
                      "maxvelocity 5\n"
                      "Unknown 12\n"
                      ";RobotRadius 1\n"
                      "RobotRadius\t300\n"),
            0);
  EXPECT_EQ(fennick.mtv, 800);
  EXPECT_EQ(fennick.mrv, 100) << "a value that does not read leaves the variable";
  EXPECT_EQ(holonomic, 0);
  EXPECT_STREQ(robot_class, "rover");
  EXPECT_EQ(fennick.rad, 300);
  EXPECT_EQ(world_messages.back(), "Processed robot.p");
  EXPECT_EQ(titles.back(), "Simulator in robot");
}

// Each key sets its own variable: every key of the three tables given a value of its own.
TEST_F(Params, EveryKeySetsItsVariable) {
  struct FloatKey {
    const char* key;
    const float* var;
  } floats[] = {
      {"VelConvFactor", &vel_conv_factor},   {"AngleConvFactor", &angle_conv_factor},
      {"DistConvFactor", &dist_conv_factor}, {"DiffConvFactor", &diff_conv_factor},
      {"EncodeJitter", &encode_jitter},      {"AngleJitter", &angle_jitter},
      {"AngleDrift", &angle_drift},          {"RangeConvFactor", &range_conv_factor},
      {"RobotRadius", &fennick.rad},         {"MaxVelocity", &fennick.mtv},
      {"MaxRVelocity", &fennick.mrv},        {"lrfStartAngle", &lrf_start_angle},
      {"lrfEndAngle", &lrf_end_angle},       {"lrfIncAngle", &lrf_inc_angle},
      {"lrfJitter", &lrf_jitter},            {"lrfRobotX", &lrf_robot_x},
      {"lrfRobotY", &lrf_robot_y},           {"lrfMinRange", &lrf_short_range},
      {"lrfMaxRange", &lrf_long_range},
  };
  struct IntKey {
    const char* key;
    const int* var;
  } ints[] = {{"SonarNum", &sonar_num},
              {"Holonomic", &holonomic},
              {"AbsPacket", &output_abs_packet},
              {"Vel2Divisor", &vel2_divisor}};
  struct StrKey {
    const char* key;
    const char* var;
  } strs[] = {{"Class", robot_class}, {"Subclass", robot_subclass}, {"Name", robot_name}};
  std::string text;
  int k = 0;
  // One counter gives each key a distinct value: 1.5 to 19.5 for the 19 float keys, 20 to 23 for
  // the 4 integer keys, and w24 to w26 for the strings. A key wired to the wrong variable
  // therefore shows a wrong number.
  for (const FloatKey& f : floats) text += std::string(f.key) + " " + std::to_string(++k) + ".5\n";
  for (const IntKey& i : ints) text += std::string(i.key) + " " + std::to_string(++k) + "\n";
  for (const StrKey& s : strs) text += std::string(s.key) + " w" + std::to_string(++k) + "\n";
  ASSERT_EQ(load_text(text), 0);
  // The counter restarts so that the checks recompute each key's value in the same order.
  k = 0;
  for (const FloatKey& f : floats) {
    SCOPED_TRACE(f.key);
    EXPECT_EQ(*f.var, ++k + 0.5f);
  }
  for (const IntKey& i : ints) {
    SCOPED_TRACE(i.key);
    EXPECT_EQ(*i.var, ++k);
  }
  for (const StrKey& s : strs) {
    SCOPED_TRACE(s.key);
    EXPECT_EQ(std::string(s.var), "w" + std::to_string(++k));
  }
}

TEST_F(Params, SonarUnits) {
  // A SonarUnit line gives index, x, y and heading in degrees, and the index must be below the
  // current SonarNum. So 3 passes under the default 16, and 8 is refused once SonarNum is 8. A
  // line missing a field, or with a negative index, changes nothing.
  ASSERT_EQ(load_text("SonarUnit 3 10 20 45\n"
                      "SonarNum 8\n"
                      "SonarUnit 8 1 1 1\n"
                      "SonarUnit 7 -5 6\n"
                      "SonarUnit -1 1 1 1\n"),
            0);
  EXPECT_EQ(sonar_num, 8);
  EXPECT_EQ(sonar_spec_array[3][0], 10);
  EXPECT_EQ(sonar_spec_array[3][1], 20);
  EXPECT_FLOAT_EQ(sonar_spec_array[3][2], (float)std::cos(PI / 4));
  EXPECT_FLOAT_EQ(sonar_spec_array[3][4], (float)(PI / 4));
  // Row 8 keeps its default x of -115 from the ring table.
  EXPECT_EQ(sonar_spec_array[8][0], -115) << "8 is not below SonarNum 8";
  EXPECT_EQ(sonar_spec_array[7][0], 115) << "incomplete line";
  // Raising SonarNum to 24 opens indices up to 23.
  ASSERT_EQ(load_text("SonarNum 24\nSonarUnit 23 50 60 180\n"), 0);
  EXPECT_EQ(sonar_spec_array[23][0], 50);
}

TEST_F(Params, RefusedValuesKeepTheOldOnes) {
  testing::internal::CaptureStdout();
  // Per the messages, SonarNum must lie in 0 to 24, and the conversion factors and RobotRadius
  // must be positive numbers, which rules out nan and inf. SonarUnit 20 is refused against the
  // default count of 16. Each refusal prints the value and the one kept.
  ASSERT_EQ(load_text("SonarNum 25\nSonarNum -1\nDistConvFactor 0\nRangeConvFactor -2\n"
                      "VelConvFactor nan\nSonarUnit 20 1 1 1\nRobotRadius -5\nRobotRadius 0\n"
                      "RobotRadius inf\n"),
            0);
  std::string out = testing::internal::GetCapturedStdout();
  // 250 is the radius setup_sim_robot gives the robot.
  EXPECT_EQ(fennick.rad, 250);
  EXPECT_NE(out.find("RobotRadius -5 refused: it must be a positive number; kept 250"), std::string::npos);
  EXPECT_NE(out.find("RobotRadius 0 refused"), std::string::npos);
  EXPECT_NE(out.find("RobotRadius inf refused"), std::string::npos);
  EXPECT_EQ(sonar_num, 16);
  EXPECT_EQ(dist_conv_factor, 0.785f);
  EXPECT_EQ(range_conv_factor, 0.268f);
  EXPECT_EQ(vel_conv_factor, 1.0f);
  EXPECT_EQ(sonar_spec_array[20][0], 0);
  EXPECT_NE(out.find("SonarNum 25 refused: the sonar table holds 0 to 24 sonars; kept 16"),
            std::string::npos);
  EXPECT_NE(out.find("DistConvFactor 0 refused: it must be a positive number; kept 0.785"),
            std::string::npos);
  EXPECT_NE(out.find("RangeConvFactor -2 refused"), std::string::npos);
}

TEST_F(Params, LaserAngleKeysRebuildTheTable) {
  // Loading these keys rebuilds the table: 181 beams from 90 degrees down to 0.
  ASSERT_EQ(load_text("lrfIncAngle -0.5\nlrfEndAngle 10\n"), 0);
  EXPECT_EQ(lrf_num, 181);
  EXPECT_FLOAT_EQ(lrf_spec_array[0][2], (float)(PI / 2));
  EXPECT_NEAR(lrf_spec_array[180][2], 0, 1e-6);
  // Other keys leave the table as it is.
  lrf_start_angle = 0;
  ASSERT_EQ(load_text("lrfJitter 0\n", "other"), 0);
  EXPECT_FLOAT_EQ(lrf_spec_array[0][2], (float)(PI / 2));
  EXPECT_EQ(lrf_jitter, 0);
}

TEST_F(Params, FileNamesAndPaths) {
  // A null name is accepted and returns 0.
  EXPECT_EQ(load_param_file(nullptr), 0);
  testing::internal::CaptureStdout();
  // A missing file returns -1 and records "Can't open" with the name as given.
  EXPECT_EQ(load_param_file("missing"), -1);
  EXPECT_EQ(world_messages.back(), "Can't open missing");
  // Exact names: leading ".", "/", "\" or a second character ":".
  write_file(dir_ + "/my.p", "MaxVelocity 700\n");
  // Exact names are opened as written, without param_dir in front or ".p" after.
  EXPECT_EQ(load_param_file((dir_ + "/my.p").c_str()), 0);
  EXPECT_EQ(fennick.mtv, 700);
  EXPECT_EQ(world_messages.back(), "Processed " + dir_ + "/my.p");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working directory moves to the temporary one so that the relative exact names resolve
  // there. It is restored before the captured output is checked.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  write_file("c:robot", "MaxVelocity 600\n");
  EXPECT_EQ(load_param_file("c:robot"), 0);
  EXPECT_EQ(fennick.mtv, 600);
  write_file("dot.p", "MaxVelocity 500\n");
  EXPECT_EQ(load_param_file("./dot.p"), 0);
  EXPECT_EQ(fennick.mtv, 500);
  write_file("\\back", "MaxVelocity 450\n");
  EXPECT_EQ(load_param_file("\\back"), 0);
  EXPECT_EQ(fennick.mtv, 450);
  EXPECT_EQ(world_messages.back(), "Processed \\back");
  // Without a parameter directory a plain name is looked for in the working directory.
  param_dir[0] = '\0';
  write_file("here.p", "MaxVelocity 400\n");
  EXPECT_EQ(load_param_file("here"), 0);
  EXPECT_EQ(fennick.mtv, 400);
  ASSERT_EQ(chdir(cwd), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Can't open missing\n"), std::string::npos);
}

TEST_F(Params, LongNamesAndLines) {
  std::string name(150, 'r');
  testing::internal::CaptureStdout();
  ASSERT_EQ(load_text("MaxVelocity 900\n" + std::string(120, ' ') + "Name " +
                          std::string(150, 'n') + "\n",
                      name),
            0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(fennick.mtv, 900);
  // The message and the window title are each cut to 99 characters.
  EXPECT_EQ(world_messages.back().size(), 99u);
  EXPECT_EQ(titles.back().size(), 99u);
  // The 99-character pieces of the long line: blanks, then "Name" and a cut word.
  EXPECT_EQ(std::string(robot_name), std::string(99 - 21 - 5, 'n'));
}

TEST_F(Params, FifoIsRefusedWithoutBlocking) {
  // A FIFO with no writer would block a plain open for reading. The loader must refuse it with -1
  // within a second.
  ASSERT_EQ(mkfifo((dir_ + "/pipe.p").c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_param_file("pipe"), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
