// Desired motion: channels, merging, averaging and the heading conversion.
#include <gtest/gtest.h>

#include "ZrActionDesired.h"

namespace {

using Ch = ZrActionDesiredChannel;

// Strength is clamped to MAX_STRENGTH. Anything below MIN_STRENGTH, negatives included, becomes
// NO_STRENGTH, while MIN_STRENGTH and MAX_STRENGTH themselves are kept. The desired value 300 is
// never changed.
TEST(ZrActionDesiredChannel, SetDesiredClampsStrength) {
  struct Row {
    double strength, expected;
  } rows[] = {{Ch::MAX_STRENGTH * 3, Ch::MAX_STRENGTH}, {Ch::MIN_STRENGTH / 2, Ch::NO_STRENGTH},
              {-1, Ch::NO_STRENGTH},                   {Ch::MIN_STRENGTH, Ch::MIN_STRENGTH},
              {Ch::MAX_STRENGTH, Ch::MAX_STRENGTH},    {0.5, 0.5}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.strength);
    ZrActionDesired d;
    d.setVel(300, row.strength);
    EXPECT_DOUBLE_EQ(d.getVel(), 300);
    EXPECT_DOUBLE_EQ(d.getVelStrength(), row.expected);
  }
}

// reset zeroes the value and strength of the five channels and clears the heading-set flag. It
// keeps the stored heading and its strength.
TEST(ZrActionDesired, ResetClearsChannelsButKeepsHeading) {
  ZrActionDesired d;
  d.setVel(100, 0.5);
  d.setDeltaHeading(10, 0.5);
  d.setMaxVel(200, 0.5);
  d.setMaxNegVel(-200, 0.5);
  d.setMaxRotVel(50, 0.5);
  d.setHeading(33, 0.7);
  d.reset();
  double values[] = {d.getVel(), d.getDeltaHeading(), d.getMaxVel(), d.getMaxNegVel(), d.getMaxRotVel()};
  double strengths[] = {d.getVelStrength(), d.getDeltaHeadingStrength(), d.getMaxVelStrength(),
                        d.getMaxNegVelStrength(), d.getMaxRotVelStrength()};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(values[i], 0);
    EXPECT_DOUBLE_EQ(strengths[i], ZrActionDesired::NO_STRENGTH);
  }
  EXPECT_DOUBLE_EQ(d.getHeading(), 33);
  EXPECT_DOUBLE_EQ(d.getHeadingStrength(), 0.7);
  EXPECT_FALSE(d.isHeadingSet());
}

TEST(ZrActionDesiredChannel, MergeUsesOnlyRemainingHeadroom) {
  Ch full, other;
  // A channel already at MAX_STRENGTH has no headroom, so merging adds nothing.
  full.setDesired(100, Ch::MAX_STRENGTH);
  other.setDesired(500, 0.5);
  full.merge(&other);
  EXPECT_DOUBLE_EQ(full.getDesired(), 100);
  EXPECT_DOUBLE_EQ(full.getStrength(), Ch::MAX_STRENGTH);

  Ch a, b;
  a.setDesired(100, 0.25);
  b.setDesired(300, 0.25);
  // Equal strengths of 0.25 give the mean value, 200, and a summed strength of 0.5.
  a.merge(&b);
  EXPECT_DOUBLE_EQ(a.getDesired(), 200);
  EXPECT_DOUBLE_EQ(a.getStrength(), 0.5);

  Ch c, d;
  c.setDesired(100, 0.75);
  d.setDesired(500, 0.5);
  // The headroom is 1 - 0.75 = 0.25, so d's 0.5 is cut to 0.25, giving (75 + 125) / 1.0 = 200. The
  // strength of 1.0 expected here implies that MAX_STRENGTH is 1.
  c.merge(&d);  // d contributes 0.25
  EXPECT_DOUBLE_EQ(c.getDesired(), (0.75 * 100 + 0.25 * 500) / 1.0);
  EXPECT_DOUBLE_EQ(c.getStrength(), 1.0);

  // Combined strength at or below the minimum: only the strength changes.
  Ch weak, none;
  weak.setDesired(42, Ch::NO_STRENGTH);
  none.setDesired(99, Ch::NO_STRENGTH);
  weak.merge(&none);
  EXPECT_DOUBLE_EQ(weak.getDesired(), 42);
  EXPECT_DOUBLE_EQ(weak.getStrength(), Ch::NO_STRENGTH);
  Ch faint;
  faint.setDesired(99, Ch::MIN_STRENGTH);
  weak.merge(&faint);  // combined strength exactly the minimum: not above it
  EXPECT_DOUBLE_EQ(weak.getDesired(), 42);
  EXPECT_DOUBLE_EQ(weak.getStrength(), Ch::MIN_STRENGTH);
}

TEST(ZrActionDesired, MergeAndAddAverageIgnoreNull) {
  ZrActionDesired d;
  d.setVel(100, 0.4);
  // A null argument to merge or addAverage is ignored.
  d.merge(nullptr);
  d.startAverage();
  d.addAverage(nullptr);
  d.endAverage();
  EXPECT_DOUBLE_EQ(d.getVel(), 100);
  EXPECT_DOUBLE_EQ(d.getVelStrength(), 0.4);
}

TEST(ZrActionDesired, AveragingWeighsByStrengthAndClamps) {
  ZrActionDesired a, b, c;
  a.setVel(100, 0.6);
  b.setVel(400, 0.9);
  c.setVel(0, ZrActionDesired::NO_STRENGTH);
  a.startAverage();
  a.addAverage(&b);
  a.addAverage(&c);
  a.endAverage();
  // The sum is 0.6 × 100 + 0.9 × 400 = 420, and 420 / 1.5 = 280; c adds nothing to either sum. The
  // total strength of 1.5 is clamped to MAX_STRENGTH.
  EXPECT_DOUBLE_EQ(a.getVel(), (0.6 * 100 + 0.9 * 400) / 1.5);
  EXPECT_DOUBLE_EQ(a.getVelStrength(), ZrActionDesired::MAX_STRENGTH);

  // No strength at all: the value stays, the strength becomes none.
  Ch x, y;
  x.setDesired(77, Ch::NO_STRENGTH);
  y.setDesired(5, Ch::NO_STRENGTH);
  x.startAverage();
  x.addAverage(&y);
  x.endAverage();
  EXPECT_DOUBLE_EQ(x.getDesired(), 77);
  EXPECT_DOUBLE_EQ(x.getStrength(), Ch::NO_STRENGTH);
}

TEST(ZrActionDesired, HeadingBecomesDeltaOnce) {
  ZrActionDesired d;
  // Only sets the heading; accountForRobotHeading turns it into a change of heading.
  d.setHeading(170, 0.8);
  EXPECT_TRUE(d.isHeadingSet());
  d.accountForRobotHeading(-170);
  // 170 - (-170) = 340, which wraps to -20.
  EXPECT_DOUBLE_EQ(d.getDeltaHeading(), -20);
  EXPECT_DOUBLE_EQ(d.getDeltaHeadingStrength(), 0.8);
  // The heading was used by the first call, so a second call leaves the change as it was.
  d.accountForRobotHeading(100);
  EXPECT_DOUBLE_EQ(d.getDeltaHeading(), -20);

  ZrActionDesired strong;
  strong.setHeading(0, 5);  // stored unclamped, clamped when it becomes a change
  EXPECT_DOUBLE_EQ(strong.getHeadingStrength(), 5);
  strong.accountForRobotHeading(90);
  EXPECT_DOUBLE_EQ(strong.getDeltaHeading(), -90);
  EXPECT_DOUBLE_EQ(strong.getDeltaHeadingStrength(), ZrActionDesired::MAX_STRENGTH);
  // Turning the heading into a change leaves the velocity channel untouched.
  EXPECT_EQ(strong.getVelDesiredChannel()->getStrength(), ZrActionDesired::NO_STRENGTH);
}

}  // namespace
