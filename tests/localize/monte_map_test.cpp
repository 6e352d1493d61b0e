// The localization's wall map: segment geometry, bucket placement, the rebuild from the
// current map and the bucket of a position.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "QvMonte.h"
#include "capture_stream.h"
#include "monte_test_util.h"
#include "sdist.h"
#include "seg.h"

namespace {

seg makeSeg(float x1, float y1, float x2, float y2) {
  seg s{};
  s.x1 = x1;
  s.y1 = y1;
  s.x2 = x2;
  s.y2 = y2;
  set_seg_params(&s);
  return s;
}

// Buckets (i, j) that list s.
std::set<std::pair<int, int>> bucketsOf(const seg* s) {
  std::set<std::pair<int, int>> out;
  for (int i = 0; i < world.x; ++i)
    for (int j = 0; j < world.y; ++j) {
      buclist* b = bucket(i, j);
      if (std::find(b->segs, b->segs + b->n, s) != b->segs + b->n) out.insert({i, j});
    }
  return out;
}

// A fresh grid of w x h mm at origin (x0, y0), as a rebuild makes it.
void freshWorld(float x0, float y0, float w, float h) {
  world.x0 = x0;
  world.y0 = y0;
  world.w = w;
  world.h = h;
  reset_world();
}

TEST(MonteSeg, LineEndPerpendicularsAndDistance) {
  seg s = makeSeg(0, 0, 1000, 0);
  EXPECT_FLOAT_EQ(0, s.a);
  EXPECT_FLOAT_EQ(1000, s.b);
  EXPECT_FLOAT_EQ(0, s.c);
  EXPECT_FLOAT_EQ(1000, s.a1);
  EXPECT_FLOAT_EQ(0, s.c1);
  EXPECT_FLOAT_EQ(-1000000, s.c2);
  EXPECT_FLOAT_EQ(1000, s.norm);
  EXPECT_NEAR(0, s.th, 1e-6);  // pi rounded to a float, less pi
  EXPECT_NEAR(3.14159265 / 4, makeSeg(0, 0, 1000, 1000).th, 1e-6);

  struct Case {
    float x, y, d;
    int within;
  } cases[] = {
      {500, 300, 300, 1},    {500, 300, 299.9f, 0},  // beside the wall
      {-300, 0, 300, 1},     {-300, 1, 300, 0},      // end cap 1
      {1200, 200, 282.9f, 1}, {1200, 200, 282.8f, 0},  // end cap 2
      // A side value between -1 and 0 truncates to 0: the point counts as beside the
      // wall, where its line distance is 0.
      {-0.0005f, 0, 0.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " d " << c.d);
    EXPECT_EQ(c.within, within_dist_to_seg(c.x, c.y, &s, c.d));
  }
  EXPECT_EQ(0, side_of_1(-0.0005f, 5, &s));
  EXPECT_EQ(-1, side_of_1(-0.001f, 5, &s));
}

TEST(MonteSeg, ZeroLengthWallIsWithinEveryDistance) {
  seg s = makeSeg(700, 700, 700, 700);
  EXPECT_FLOAT_EQ(0, s.norm);
  EXPECT_FLOAT_EQ(0, p_dist_to_seg_line(99999, -5, &s));
  EXPECT_FLOAT_EQ(0, p_dist_to_seg_line(1, 1, nullptr));
  EXPECT_EQ(1, within_dist_to_seg(40000, 40000, &s, 1));
}

TEST(MonteSeg, SegAngleNormalisation) {
  EXPECT_NEAR(0, norm_seg_angle(3.141592653589793f), 1e-6);
  EXPECT_NEAR(0, norm_seg_angle(-3.14159265f), 1e-6);
  EXPECT_NEAR(3.14159265 - 0.1, norm_seg_angle(-0.1f), 1e-6);
  EXPECT_FLOAT_EQ(1.0f, norm_seg_angle(1.0f));
}

TEST(MonteWallMap, BucketsListEveryWallWithinReachOfTheirPositions) {
  freshWorld(0, 0, 20000, 10000);  // 5 x 3 buckets of 5000 mm
  ASSERT_EQ(5, world.x);
  ASSERT_EQ(3, world.y);
  // A bucket is selected by the positions x in [5000 i, 5000 (i + 1)) (column 0 also
  // from -5000 up, by truncation), likewise for y; a sonar reaches 3000 mm from there.
  using B = std::set<std::pair<int, int>>;
  struct Case {
    float x1, y1, x2, y2;
    B expected;
  } cases[] = {
      // A short wall near the corner: 3500 mm from column 1, 4000 from row 1.
      {1000, 1000, 1500, 1000, {{0, 0}}},
      // 2500 mm from the corner (5000, 5000) of bucket (0, 0), 6021 from its centre: a
      // ray from that corner reaches it.
      {7000, 6500, 8000, 6500, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
      // A long wall along y = 5000: on the edge of rows 0 and 1, 5000 mm from row 2.
      {0, 5000, 20000, 5000, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      // Right to left, outside the map's top: 2062 mm from the corner (10000, 10000) of
      // bucket (1, 1), 3500 from column 3.
      {11500, 12000, 10500, 12000, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}},
      // A wall of no length is a point: only the buckets within reach of it.
      {100, 100, 100, 100, {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    seg* s = add_to_world(c.x1, c.y1, c.x2, c.y2, 0);
    EXPECT_EQ(c.expected, bucketsOf(s));
  }
}

TEST(MonteWallMap, FullBucketAndFullListKeepWhatFits) {
  freshWorld(0, 0, 4000, 4000);  // one bucket
  ASSERT_EQ(1, world.x * world.y);
  testing::internal::CaptureStdout();
  for (int k = 0; k < 1001; ++k) add_to_world(100, 100 + k, 200, 100 + k, 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1000, world.ss.n);
  EXPECT_EQ(200, bucket(0, 0)->n);
  auto count = [&out](const std::string& what) {
    size_t n = 0;
    for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(1u, count("\n  *** Plist full: push_ptr"));
  EXPECT_EQ(801u, count("\n  *** Plist full: push_aptr"));
}

TEST(MonteWallMap, RebuildFromTheCurrentMapInGridCoordinates) {
  // Bounds (-1000, -1000) to (9000, 4000): a 10000 x 5000 map, 3 x 2 buckets.
  montetest::setMap(QvVector(-1000, -1000, 9000, 4000),
                    {QvVector(0, 0, 1000, 0), QvVector(5000, 500, 4000, 500), QvVector(-1000, -1000, 9000, -1000)});
  CaptureStream out;
  qvSetupWallBuckets();
  EXPECT_EQ("Loaded 3 wall segments\nWorld size is 10000 x 5000\n", out.take());
  EXPECT_FLOAT_EQ(-1000, world.x0);
  EXPECT_FLOAT_EQ(-1000, world.y0);
  EXPECT_EQ(3, world.x);
  EXPECT_EQ(2, world.y);
  ASSERT_EQ(3, world.ss.n);
  seg* s0 = static_cast<seg*>(world.ss.arr[0]);
  EXPECT_FLOAT_EQ(1000, s0->x1);
  EXPECT_FLOAT_EQ(1000, s0->y1);
  EXPECT_FLOAT_EQ(2000, s0->x2);
  EXPECT_FLOAT_EQ(1000, s0->y2);
  seg* s1 = static_cast<seg*>(world.ss.arr[1]);  // given right to left: order kept
  EXPECT_FLOAT_EQ(6000, s1->x1);
  EXPECT_FLOAT_EQ(5000, s1->x2);
  EXPECT_EQ(0, s1->edge);

  struct Case {
    float x, y;
    int i, j;  // -1: no bucket
  } cases[] = {{100, 100, 0, 0},      {7600, 4999, 1, 0},  {14999, 9999, 2, 1}, {-4999, 200, 0, 0},
               {200, -4999, 0, 0},    {-5000, 200, -1, 0}, {15000, 200, -1, 0}, {200, 10000, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    set_current_segs(c.x, c.y);
    EXPECT_EQ(c.i < 0 ? nullptr : bucket(c.i, c.j), cur_seg_list);
  }
}

TEST(MonteWallMap, EmptyMapHasNoWalls) {
  montetest::setMap(QvVector(0, 0, 0, 0), {});
  CaptureStream out;
  qvSetupWallBuckets();
  EXPECT_EQ("Loaded 0 wall segments\nWorld size is 0 x 0\n", out.take());
  set_current_segs(10, 10);
  ASSERT_NE(nullptr, cur_seg_list);
  EXPECT_EQ(0, cur_seg_list->n);
}

TEST(MonteWallMap, HugeMapIsRefusedNotAllocated) {
  montetest::setMap(QvVector(0, 0, 2e9, 2e9), {QvVector(0, 0, 1000, 0)});
  CaptureStream out;
  qvSetupWallBuckets();
  std::string text = out.take();
  EXPECT_NE(std::string::npos, text.find("too large for the wall map")) << text;
  EXPECT_NE(std::string::npos, text.find("Loaded 1 wall segments")) << text;
  set_current_segs(10, 10);
  EXPECT_EQ(nullptr, cur_seg_list);
}

}  // namespace
