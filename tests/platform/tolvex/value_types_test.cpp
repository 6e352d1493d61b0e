// Pose, angle, time, transform and callback value types.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "Tolvex.h"

// The system's time of day as the time stamp reads it, made to fail on request.
namespace {
// Set by the test to make the gettimeofday below fail; atomic so the flag can be read from any
// thread that takes a time stamp.
std::atomic<bool> failTimeOfDay{false};
}

// Defined in the test program, this gettimeofday is the one the stamps reach: it returns -1 while
// failTimeOfDay is set, and otherwise gives CLOCK_REALTIME with nanoseconds cut to microseconds
// (123456789 ns gives 123456 us).
extern "C" int gettimeofday(struct timeval *tv, void *) {
  if (failTimeOfDay) return -1;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tv->tv_sec = now.tv_sec;
  tv->tv_usec = now.tv_nsec / 1000;
  return 0;
}

namespace {

// The range is (-180, 180]: -180 gives 180, and 719.9 gives 719.9 - 720 = -0.1. The 1e12 row
// checks only that a huge angle agrees with its own remainder.
TEST(ZrMath, FixAngleFoldsIntoHalfOpenRange) {
  struct Row {
    double in, out;
  } rows[] = {{180, 180},    {-180, 180}, {360, 0},     {-360, 0},      {540, 180},  {-540, 180},
              {719.9, -0.1}, {359.5, -0.5}, {0, 0},     {-179.5, -179.5}, {181, -179}, {-721, -1},
              {1e12, ZrMath::fixAngle(std::fmod(1e12, 360.0))}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.in);
    double got = ZrMath::fixAngle(row.in);
    EXPECT_NEAR(got, row.out, 1e-9);
    EXPECT_GT(got, -180);
    EXPECT_LE(got, 180);
  }
  // NaN comes back as NaN, not folded to a number.
  EXPECT_TRUE(std::isnan(ZrMath::fixAngle(NAN)));
  // 170 + 20 = 190 folds to -170; -170 - 20 = -190 folds to 170.
  EXPECT_DOUBLE_EQ(ZrMath::addAngle(170, 20), -170);
  EXPECT_DOUBLE_EQ(ZrMath::subAngle(-170, 20), 170);
}

// The rows fit floor(x + 0.49): 2.5 gives floor(2.99) = 2, while -2.5 gives floor(-2.01) = -3, so
// halves do not round the same way on both sides.
TEST(ZrMath, RoundIntUsesPointFortyNine) {
  struct Row {
    double in;
    int out;
  } rows[] = {{2.5, 2}, {2.51, 3}, {-2.5, -3}, {-0.49, 0}, {0.51, 1}, {0, 0}, {-0.5, -1}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(ZrMath::roundInt(row.in), row.out);
  }
  EXPECT_DOUBLE_EQ(ZrMath::fabs(-3), 3);
  // The trigonometry takes degrees.
  EXPECT_NEAR(ZrMath::cos(60), 0.5, 1e-12);
  EXPECT_NEAR(ZrMath::sin(-30), -0.5, 1e-12);
  EXPECT_DOUBLE_EQ(ZrMath::distanceBetween(0, 0, 3, -4), 5);
}

// Constructing and copying keep a heading as given; only the setters fold it.
TEST(ZrPose, ConstructorKeepsHeadingSettersFoldIt) {
  ZrPose p(1, 2, 270);
  EXPECT_DOUBLE_EQ(p.getTh(), 270);
  ZrPose copy(p);
  EXPECT_DOUBLE_EQ(copy.getTh(), 270);
  p.setTh(270);
  EXPECT_DOUBLE_EQ(p.getTh(), -90);
  ZrPose q;
  q.setPose(5, 6, 270);
  EXPECT_DOUBLE_EQ(q.getX(), 5);
  EXPECT_DOUBLE_EQ(q.getY(), 6);
  EXPECT_DOUBLE_EQ(q.getTh(), -90);
  q.setPose(ZrPose(1, 1, 540));
  EXPECT_DOUBLE_EQ(q.getTh(), 180);
}

// findAngleTo ignores both headings and gives the bearing in degrees between positions, 0 when
// they coincide; d lies 300 and 400 mm off, so 500 mm away.
TEST(ZrPose, DistanceAndBearing) {
  ZrPose a(100, 100, 45), b(100, 100, -10), c(50, 100, 90), d(400, 500, 12);
  EXPECT_DOUBLE_EQ(a.findAngleTo(b), 0);
  EXPECT_DOUBLE_EQ(a.findAngleTo(c), 180);
  EXPECT_DOUBLE_EQ(a.findDistanceTo(d), 500);
  EXPECT_DOUBLE_EQ(d.findDistanceTo(a), 500);
  EXPECT_NEAR(a.findAngleTo(ZrPose(100, 0, 0)), -90, 1e-12);
}

// Stamp fills the fields directly to make exact stamps; mSecSince(other) gives other minus this,
// so 10.990 s to 11.005 s is 15 ms.
TEST(ZrTime, MSecSinceAcrossSecondBoundary) {
  struct Stamp : ZrTime {
    Stamp(long s, long ms) {
      mySec = s;
      myMSec = ms;
    }
  };
  EXPECT_EQ(Stamp(10, 990).mSecSince(Stamp(11, 5)), 15);
  EXPECT_EQ(Stamp(11, 5).mSecSince(Stamp(10, 990)), -15);
  ZrTime t;
  EXPECT_EQ(t.getSec(), 0);
  t.setToNow();
  EXPECT_GT(t.getSec(), 0);
  EXPECT_GE(t.getMSec(), 0);
  EXPECT_LE(t.getMSec(), 999);
  // 29 rather than 30 leaves room for the millisecond truncation at both ends.
  ZrUtil::sleep(30);
  long elapsed = t.mSecSince();
  EXPECT_GE(elapsed, 29);
  EXPECT_LT(elapsed, 1000);
}

TEST(ZrTime, FailedTimeOfDayKeepsTheStampAndSaysSo) {
  std::vector<std::string> lines;
  ZrLog::setSink([](int, const char *text, void *data) { static_cast<std::vector<std::string> *>(data)->push_back(text); },
                 &lines);
  ZrTime t;
  t.setToNow();
  long sec = t.getSec(), msec = t.getMSec();
  ASSERT_GT(sec, 0);
  EXPECT_TRUE(lines.empty());
  // Real time moves on during the sleep, so an unchanged stamp shows the failed calls wrote
  // nothing.
  failTimeOfDay = true;
  ZrUtil::sleep(20);
  t.setToNow();
  t.setToNow();
  failTimeOfDay = false;
  // Cleared before the assertions so an early return does not leave the sink pointing at the local
  // vector.
  ZrLog::setSink(nullptr, nullptr);
  EXPECT_EQ(t.getSec(), sec);
  EXPECT_EQ(t.getMSec(), msec);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ZrTime::setToNow: invalid return from gettimeofday.");
  EXPECT_EQ(lines[1], lines[0]);
}

// x and y pass through unchanged; 270 comes out folded to -90.
TEST(ZrTransform, DefaultIsIdentityApartFromFolding) {
  ZrTransform t;
  ZrPose out = t.doTransform(ZrPose(123, -45, 270));
  EXPECT_DOUBLE_EQ(out.getX(), 123);
  EXPECT_DOUBLE_EQ(out.getY(), -45);
  EXPECT_DOUBLE_EQ(out.getTh(), -90);
}

TEST(ZrTransform, SetTransformGivesTheSegmentFrame) {
  // A goal segment from (1000, 2000) heading 90 degrees: world points come out with
  // the first end at the origin and the segment along the x axis.
  struct Row {
    // Row two traced: (1000, 2500) is 500 mm along the segment's heading 90, so (500, 0), and
    // heading 0 - 90 = -90. Row three: (900, 2000) is 100 mm to the segment's left, so y = 100.
    ZrPose frame, world, expected;
  } rows[] = {
      {ZrPose(1000, 2000, 90), ZrPose(1000, 2000, 90), ZrPose(0, 0, 0)},
      {ZrPose(1000, 2000, 90), ZrPose(1000, 2500, 0), ZrPose(500, 0, -90)},
      {ZrPose(1000, 2000, 90), ZrPose(900, 2000, 0), ZrPose(0, 100, -90)},
      {ZrPose(0, 0, 0), ZrPose(7, 8, 9), ZrPose(7, 8, 9)},
      {ZrPose(-300, 400, -135), ZrPose(-300 - 70.71067811865476, 400 - 70.71067811865476, 0), ZrPose(100, 0, 135)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.frame.getX() << "," << row.frame.getY() << "," << row.frame.getTh());
    ZrTransform t;
    // The frame pose is mapped onto the origin facing 0.
    t.setTransform(row.frame, ZrPose(0, 0, 0));
    ZrPose out = t.doTransform(row.world);
    EXPECT_NEAR(out.getX(), row.expected.getX(), 1e-9);
    EXPECT_NEAR(out.getY(), row.expected.getY(), 1e-9);
    EXPECT_NEAR(out.getTh(), row.expected.getTh(), 1e-9);
  }
}

struct Base {
  virtual ~Base() {}
  virtual void hit() { calls.push_back("base"); }
  std::vector<std::string> calls;
};
struct Derived : Base {
  void hit() override { calls.push_back("derived"); }
};

TEST(ZrFunctor, BoundMethodRunsWithDynamicType) {
  Derived d;
  // Bound through a Base pointer to Base::hit, the call still dispatches to the override, as the
  // first recorded call shows.
  ZrFunctorC<Base> f(static_cast<Base *>(&d), &Base::hit);
  ZrFunctor *generic = &f;
  generic->invoke();
  (*generic)();
  ASSERT_EQ(d.calls.size(), 2u);
  EXPECT_EQ(d.calls[0], "derived");
  Base other;
  // setThis rebinds the same method to another object.
  f.setThis(other);
  f.invoke();
  EXPECT_EQ(other.calls.size(), 1u);
  ZrFunctorC<Base> empty;
  empty.invoke();  // unbound: nothing happens
}

}  // namespace
