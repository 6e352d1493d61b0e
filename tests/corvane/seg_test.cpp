/*
 * Tests the segment geometry helpers against hand-worked values: angle normalisation, the line
 * coefficients that set_seg_params derives, distances, side tests and the heading from a point
 * toward a wall. make_seg sets the endpoints and then calls set_seg_params, so every test sees the
 * derived fields computed the same way. Horizontal, diagonal, zero-length and many-direction
 * segments check the end caps, the sign conventions and the result at each boundary.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "seg.h"

namespace {

constexpr double PI = 3.141592653589793;

// Zero-initialises the whole seg, so any field set_seg_params leaves alone reads as 0. The
// endpoints must be in place before set_seg_params derives the coefficients, norm and angle from
// them.
seg make_seg(float x1, float y1, float x2, float y2) {
  seg s{};
  s.x1 = x1;
  s.y1 = y1;
  s.x2 = x2;
  s.y2 = y2;
  set_seg_params(&s);
  return s;
}

// Each normalisation adds or subtracts 2π at most once, so 13 leaves 6.717, still above 2π.
// norm_angle keeps both 2π and 0, and norm2_angle keeps both π and −π. norm_seg_angle sends π and
// −π to 0, so segment directions fall in [0, π).
TEST(Seg, NormalisationsApplyOneStep) {
  struct Case {
    const char* what;
    float got;
    double want;
  } cases[] = {
      {"norm_angle(7)", norm_angle(7.0), 7.0 - 2 * PI},
      {"norm_angle(13)", norm_angle(13.0), 13.0 - 2 * PI},
      {"norm_angle(-0.5)", norm_angle(-0.5), 2 * PI - 0.5},
      {"norm_angle(2pi)", norm_angle(2 * PI), 2 * PI},
      {"norm_angle(0)", norm_angle(0.0), 0.0},
      {"norm2_angle(pi)", norm2_angle(PI), PI},
      {"norm2_angle(-pi)", norm2_angle(-PI), -PI},
      {"norm2_angle(3.2)", norm2_angle(3.2), 3.2 - 2 * PI},
      {"norm2_angle(-7)", norm2_angle(-7.0), -7.0 + 2 * PI},
      {"norm_seg_angle(pi)", norm_seg_angle(PI), 0.0},
      {"norm_seg_angle(-pi)", norm_seg_angle(-PI), 0.0},
      {"norm_seg_angle(-0.1)", norm_seg_angle(-0.1), PI - 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The double result is rounded to float once, so the comparison is exact and checks only the
    // function's own rounding.
    EXPECT_EQ(c.got, (float)c.want);
  }
}

TEST(Seg, HorizontalSegmentCoefficients) {
  seg s = make_seg(0, 0, 1000, 0);
  EXPECT_EQ(s.a, 0);
  EXPECT_EQ(s.b, 1000);
  EXPECT_EQ(s.c, 0);
  EXPECT_EQ(s.norm, 1000);
  // atan2 gives pi, rounded to single precision first: one float step above pi, so the
  // reduction leaves the difference of the two roundings.
  EXPECT_NEAR(s.th, 0, 1e-7);
  // These are the end perpendiculars: 1000·x = 0 is x = 0 through the first endpoint, and 1000·x −
  // 1 000 000 = 0 is x = 1000 through the second.
  EXPECT_EQ(s.a1, 1000);
  EXPECT_EQ(s.b1, 0);
  EXPECT_EQ(s.c1, 0);
  EXPECT_EQ(s.a2, 1000);
  EXPECT_EQ(s.b2, 0);
  EXPECT_EQ(s.c2, -1000000);
  // This is the unsigned distance to the infinite line, matching |0·500 + 1000·(−300) + 0| / norm
  // = 300.
  EXPECT_EQ(p_dist_to_seg_line(500, -300, &s), 300);
  EXPECT_EQ(sqdist(0, 0, 3, 4), 25);
  line l = perp_line(250, 0, &s);
  EXPECT_EQ(l.a, 1000);
  EXPECT_EQ(l.b, 0);
  EXPECT_EQ(l.c, -250000);
}

TEST(Seg, WithinDistanceHasRoundEndCaps) {
  seg s = make_seg(0, 0, 1000, 0);
  struct Case {
    float x, y, d;
    int want;
  } cases[] = {
      {500, 300, 300, 1},    {500, 300, 299.9f, 0},   {-300, 0, 300, 1},
      {-300, 0, 299, 0},     {1200, 200, 282.9f, 1},  {1200, 200, 282.8f, 0},
      {0, 300, 300, 1},      {1000, -300, 300, 1},    {-200, 200, 282.9f, 1},
      {-200, 200, 282.8f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") within " << c.d);
    EXPECT_EQ(within_dist_to_seg(c.x, c.y, &s, c.d), c.want);
  }
}

TEST(Seg, LineAngles) {
  seg diag = make_seg(0, 0, 1000, 1000);
  EXPECT_FLOAT_EQ(diag.th, (float)(PI / 4));
  EXPECT_FLOAT_EQ(angle_of_line(-1000, 1000, 0), (float)(PI / 4));
  EXPECT_EQ(angle_of_line(diag.a, diag.b, diag.c), diag.th);
  EXPECT_EQ(angle_of_line(0, 1000, 0), 0.0f);
  EXPECT_EQ(angle_of_line(1000, 0, 0), 1.5707964f);
  // The direction is folded into [0, π): the fall from (0, 1000) to (1000, 0) points at −π/4 and
  // reads as 3π/4.
  seg falling = make_seg(0, 1000, 1000, 0);
  EXPECT_FLOAT_EQ(falling.th, (float)(3 * PI / 4));
  EXPECT_FLOAT_EQ(angle_of_pts(0, 0, -1, 0), (float)PI);
}

TEST(Seg, SideOfTruncatesOnlyTheWallLine) {
  seg s = make_seg(0, 0, 1000, 0);
  // side_of truncates a·x + b·y + c to int, so 1000·(−0.0005) = −0.5 gives 0. side_of_1 and
  // side_of_2 keep the fraction: −500, and 1000·1000.5 − 1 000 000 = 500.
  EXPECT_EQ(side_of(0, -0.0005f, &s), 0);
  EXPECT_EQ(side_of(0, -0.001f, &s), -1);
  EXPECT_EQ(side_of(0, 2, &s), 2000);
  EXPECT_FLOAT_EQ(side_of_1(-0.5f, 0, &s), -500);
  // A long wall seen from far off: beyond int, the sign is kept.
  seg big = make_seg(0, 0, 100000, 0);
  EXPECT_EQ(side_of(50000, 100000, &big), 2147483647);
  EXPECT_EQ(side_of(50000, -100000, &big), -2147483647);
  // From above the wall the heading points straight down at it, −π/2; from below it is π/2.
  EXPECT_FLOAT_EQ(angle_to_seg(50000, 100000, &big), (float)(-PI / 2));
  EXPECT_FLOAT_EQ(angle_to_seg(50000, -100000, &big), (float)(PI / 2));
  EXPECT_FLOAT_EQ(side_of_2(1000.5f, 0, &s), 500);
}

TEST(Seg, AngleToSegEndCaps) {
  seg s = make_seg(0, 0, 1000, 0);
  // Past an end, the heading aims at the endpoint: from (1100, 100) to (1000, 0) the direction is
  // (−100, −100), which is −3π/4.
  EXPECT_EQ(angle_to_seg(-100, 0, &s), 0.0f);
  EXPECT_FLOAT_EQ(angle_to_seg(1100, 100, &s), (float)(-3 * PI / 4));
}

// Between the end perpendiculars the result must point at the nearest point of the wall
// whichever way the segment runs: all four quadrants of direction, both sides.
TEST(Seg, AngleToSegPointsAtTheWallInEveryQuadrant) {
  struct Case {
    const char* what;
    float x1, y1, x2, y2;
  } segs[] = {
      {"rising, first quadrant", 0, 0, 1000, 1000},
      {"second quadrant", 0, 0, -1000, 1000},
      {"third quadrant", 0, 0, -1000, -1000},
      {"falling, fourth quadrant", 0, 0, 1000, -1000},
      {"shallow falling", 0, 500, 2000, 0},
      {"horizontal", 0, 0, 1000, 0},
      {"horizontal reversed", 1000, 0, 0, 0},
      {"vertical", 0, 0, 0, 1000},
      {"vertical reversed", 0, 1000, 0, 0},
  };
  for (const Case& c : segs) {
    seg s = make_seg(c.x1, c.y1, c.x2, c.y2);
    double mx = (c.x1 + c.x2) / 2.0, my = (c.y1 + c.y2) / 2.0;
    double nx = s.a / s.norm, ny = s.b / s.norm;  // unit left normal
    for (int side : {1, -1}) {
      SCOPED_TRACE(testing::Message() << c.what << ", side " << side);
      float px = (float)(mx + side * 300 * nx), py = (float)(my + side * 300 * ny);
      double want = std::atan2(-side * ny, -side * nx);
      float got = angle_to_seg(px, py, &s);
      // std::remainder folds the difference into [−π, π], so headings of π and −π compare as
      // equal.
      EXPECT_NEAR(std::remainder(got - want, 2 * PI), 0.0, 1e-5);
      // A step along the result lands on the wall.
      EXPECT_NEAR(p_dist_to_seg_line(px + 300 * (float)std::cos(got),
                                     py + 300 * (float)std::sin(got), &s),
                  0.0, 0.05);
    }
  }
}

TEST(Seg, DegenerateSegmentIsNeverNear) {
  // A zero-length segment has every coefficient and its norm at 0. within_dist_to_seg then reports
  // 0 even for a point on it, whatever the distance.
  seg s = make_seg(100, 100, 100, 100);
  EXPECT_EQ(s.a, 0);
  EXPECT_EQ(s.b, 0);
  EXPECT_EQ(s.c, 0);
  EXPECT_EQ(s.norm, 0);
  EXPECT_EQ(angle_of_line(s.a, s.b, s.c), 0.0f);
  for (float d : {0.0f, 1.0f, 1e6f}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(within_dist_to_seg(100, 100, &s, d), 0);
    EXPECT_EQ(within_dist_to_seg(0, 0, &s, d), 0);
  }
}

}  // namespace
