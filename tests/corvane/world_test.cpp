/*
 * Loads small world texts through the shared simulator fixture and checks the structures they
 * build. Each load produces a flat wall list (`world.ss`) whose last four entries are the boundary
 * walls of the box. It also builds a grid of buckets, each listing the walls near its centre. The
 * robot's current bucket is looked up from its true position, and the origin frames set by push,
 * pop and change move the walls as they are read. Each test starts from a fresh load; a load
 * without size lines adds to the previous world instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "sim_fixture.h"

namespace {

using simtest::SimTest;
using simtest::world_messages;

// Counts the buckets holding s.
int buckets_holding(const seg* s) {
  // Scans every bucket of the grid and counts each entry equal to s, so a wall listed twice in one
  // bucket would count twice.
  int n = 0;
  for (int k = 0; k < world.x * world.y; k++) {
    for (int e = 0; e < world.b[k].n; e++) n += world.b[k].segs[e] == s;
  }
  return n;
}

// Empty subclass, present only to give these tests their own suite name.
class World : public SimTest {};

TEST_F(World, GridAndBoundaryWalls) {
  ASSERT_EQ(load_world_text("; a wide hall\nwidth 16000\nheight 8000\n1000 1000 2000 1000\n"
                            "3000 0 3000 4000\n",
                            "hall.wld"),
            0);
  // A grid is one column more than the width divided by the bucket size, rounded down: 16000 /
  // 8000 = 2, so 3 columns, and 8000 / 8000 = 1, so 2 rows.
  EXPECT_EQ(world.x, 3);
  EXPECT_EQ(world.y, 2);
  EXPECT_EQ(world.local, 8000);
  // Two walls read from the text, followed by the four walls of the box.
  ASSERT_EQ(world.ss.n, 6);
  // Boundary walls in stored order: bottom, right, top, left.
  const float boundary[4][4] = {
      {0, 0, 16000, 0}, {16000, 0, 16000, 8000}, {0, 8000, 16000, 8000}, {0, 0, 0, 8000}};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    const seg* s = world.ss.arr[2 + i];
    EXPECT_EQ(s->edge, 1);
    EXPECT_EQ(s->x1, boundary[i][0]);
    EXPECT_EQ(s->y1, boundary[i][1]);
    EXPECT_EQ(s->x2, boundary[i][2]);
    EXPECT_EQ(s->y2, boundary[i][3]);
  }
  EXPECT_EQ(world.ss.arr[0]->edge, 0);
  ASSERT_FALSE(world_messages.empty());
  EXPECT_EQ(world_messages.back(), "World: hall.wld  2 segments");
  // `count` holds the walls read from the file and leaves out the boundary.
  EXPECT_EQ(count, 2);
  // The wall near the lower-left corner is far from every other bucket centre.
  const seg* s = world.ss.arr[0];
  EXPECT_EQ(buckets_holding(s), 1);
  EXPECT_EQ(bucket(0, 0)->segs[0], s);
  // A 15999 mm wide world has one column less.
  ASSERT_EQ(load_world_text("width 15999\nheight 8000\n; walls follow\n"), 0);
  // 15999 / 8000 rounds down to 1, giving 1 + 1 = 2 columns.
  EXPECT_EQ(world.x, 2);
}

// Every bucket whose centre lies within one bucket size of a wall lists it, and no other:
// checked against all buckets of a grid whose origin is not (0, 0), so that the candidate
// range around each wall and the shift into grid coordinates are both exercised.
TEST_F(World, BucketsHoldTheWallsNearTheirCentres) {
  // Box from (-12000, -4000), 40000 by 24000: 40000 / 8000 + 1 = 6 columns and 24000 / 8000 + 1 =
  // 4 rows. The walls include one crossing the grid vertically and one sitting near the far
  // corner.
  ASSERT_EQ(load_world_text("origin -12000 -4000\nwidth 40000\nheight 24000\n"
                            "-11000 -3000 -10000 -3000\n"
                            "0 0 20000 15000\n"
                            "5000 19000 5000 -3500\n"
                            "27000 19000 27500 19100\n"
                            "-12000 8000 28000 8000\n"),
            0);
  ASSERT_EQ(world.x, 6);
  ASSERT_EQ(world.y, 4);
  ASSERT_EQ(world.ss.n, 5 + 4);
  const float l = world.local;
  for (int k = 0; k < world.ss.n; k++) {
    const seg* s = world.ss.arr[k];
    // The stored wall stays in world coordinates. A copy is moved into grid coordinates, and
    // `set_seg_params` recomputes its derived fields for the new end points before the distance
    // test.
    seg shifted = *s;
    shifted.x1 -= world.x0;
    shifted.x2 -= world.x0;
    shifted.y1 -= world.y0;
    shifted.y2 -= world.y0;
    set_seg_params(&shifted);
    int held = 0, want = 0;
    for (int i = 0; i < world.x; i++) {
      for (int j = 0; j < world.y; j++) {
        SCOPED_TRACE(testing::Message() << "wall " << k << ", bucket " << i << ", " << j);
        const buclist* b = bucket(i, j);
        bool in = std::find(b->segs, b->segs + b->n, s) != b->segs + b->n;
        // The bucket centre in grid coordinates; for bucket (1, 2) it is (12000, 20000).
        bool near = within_dist_to_seg(i * l + l / 2, j * l + l / 2, &shifted, l);
        EXPECT_EQ(in, near);
        held += in;
        want += near;
      }
    }
    EXPECT_GT(held, 0) << "wall " << k;
    // Every wall must sit in at least one bucket, and in exactly as many buckets as have centres
    // near it.
    EXPECT_EQ(held, want) << "wall " << k;
  }
  // The small wall in the lower-left corner is near the first bucket's centre only.
  EXPECT_EQ(buckets_holding(world.ss.arr[0]), 1);
  EXPECT_EQ(bucket(0, 0)->segs[0], world.ss.arr[0]);
  // The boundary walls follow the box's origin.
  EXPECT_EQ(world.ss.arr[5]->x1, -12000);
  EXPECT_EQ(world.ss.arr[5]->y1, -4000);
  EXPECT_EQ(world.ss.arr[6]->x1, 28000);
  EXPECT_EQ(world.ss.arr[7]->y2, 20000);
  // The robot's bucket counts from the box's corner too.
  fennick.x = -12000 + 8000 * 2 + 10;
  fennick.y = -4000 + 8000 * 3 + 10;
  set_current_segs();
  EXPECT_EQ(cur_seg_list, bucket(2, 3));
}

TEST_F(World, EndPointsAreOrdered) {
  // Both walls show the rule: end points are ordered by x, and by y when the x values tie. The
  // first wall already runs left to right; the vertical one is flipped so that y1 = 0.
  ASSERT_EQ(load_world_text("width 5000\nheight 5000\n0 100 50 0\n10 50 10 0\n"), 0);
  const seg* a = world.ss.arr[0];
  EXPECT_EQ(a->x1, 0);
  EXPECT_EQ(a->y1, 100);
  EXPECT_EQ(a->x2, 50);
  EXPECT_EQ(a->y2, 0);
  const seg* b = world.ss.arr[1];
  EXPECT_EQ(b->x1, 10);
  EXPECT_EQ(b->y1, 0);
  EXPECT_EQ(b->x2, 10);
  EXPECT_EQ(b->y2, 50);
}

TEST_F(World, PushPopAndChangeTransformWalls) {
  ASSERT_EQ(load_world_text("width 5000\nheight 5000\n"
                            "push 1000 0 90\n0 0 1000 0\n"
                            "push 0 0 -90\n0 0 1000 0\n"
                            "pop\npopcorn\n"
                            "2000 2000 2100 2000\n"
                            "change 100 200 0\n0 0 10 0\n"),
            0);
  // Four walls from the text plus the four boundary walls; the `push`, `pop` and `change` lines
  // add no walls.
  ASSERT_EQ(world.ss.n, 4 + 4);
  const seg* a = world.ss.arr[0];  // turned clockwise by 90 degrees, then shifted
  EXPECT_NEAR(a->x1, 1000, 1e-3);
  EXPECT_NEAR(a->y1, -1000, 1e-3);
  EXPECT_NEAR(a->x2, 1000, 1e-3);
  EXPECT_NEAR(a->y2, 0, 1e-3);
  const seg* b = world.ss.arr[1];  // the inner frame undoes the turn
  EXPECT_NEAR(b->x1, 1000, 1e-3);
  EXPECT_NEAR(b->y1, 0, 1e-3);
  EXPECT_NEAR(b->x2, 2000, 1e-3);
  EXPECT_NEAR(b->y2, 0, 1e-3);
  const seg* c = world.ss.arr[2];  // "pop" and "popcorn" both popped: back at the base
  EXPECT_EQ(c->x1, 2000);
  EXPECT_EQ(c->x2, 2100);
  const seg* d = world.ss.arr[3];  // change moves the base frame in place
  EXPECT_EQ(d->x1, 100);
  EXPECT_EQ(d->y1, 200);
  EXPECT_EQ(d->x2, 110);
  // After pop and popcorn, only the base frame remains.
  EXPECT_EQ(origin_depth(), 0);
}

TEST_F(World, OriginStackLimits) {
  std::string text = "width 5000\nheight 5000\npop\n";
  // The pop before any push is refused at the base. Of the 120 pushes, only those that fit are
  // kept.
  for (int i = 0; i < 120; i++) text += "push 10 0 0\n";
  text += "0 0 100 0\n";
  testing::internal::CaptureStdout();
  ASSERT_EQ(load_world_text(text), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("World file: pop at the base of the origin stack ignored"), std::string::npos);
  EXPECT_NE(out.find("World file: origin stack full (100 frames), push ignored"),
            std::string::npos);
  // A depth of 99 means 99 pushed frames, each shifting by 10, so the wall's 0 becomes 99 × 10 =
  // 990.
  EXPECT_EQ(origin_depth(), 99);
  // The wall went through the 99 frames that fitted.
  EXPECT_EQ(world.ss.arr[0]->x1, 990);
}

TEST_F(World, PositionLineJumpsTheRobot) {
  ASSERT_EQ(load_world_text("width 8000\nheight 8000\nposition 1000 2000 90\n"), 0);
  EXPECT_EQ(fennick.x, 1000);
  EXPECT_EQ(fennick.y, 2000);
  // The heading is given in degrees and stored in radians; `world.orth` keeps the degrees.
  EXPECT_FLOAT_EQ(fennick.th, (float)(3.141592653589793 / 2));
  EXPECT_EQ(world.orth, 90);
  EXPECT_EQ(world.orx, 1000);
  EXPECT_EQ(fennick.dx, 0);
  EXPECT_EQ(cur_seg_list, bucket(0, 0));
}

TEST_F(World, CurrentBucketFollowsTheTruePosition) {
  ASSERT_EQ(load_world_text("width 16000\nheight 8000\n; no walls\n"), 0);
  struct Case {
    float x, y;
    int i, j;  // -1: no bucket
  } cases[] = {
      {-100, 500, 0, 0}, {-8000, 500, -1, -1}, {8000, 500, 1, 0},
      {15999, 7999, 1, 0}, {16000, 8000, 2, 1}, {24000, 500, -1, -1},
  };
  // The expected buckets show that x = -100 still lands in column 0, while -8000 lies one whole
  // bucket outside. x = 24000 reaches column 3 of a three-column grid, so it lands in no bucket.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    fennick.x = c.x;
    fennick.y = c.y;
    set_current_segs();
    EXPECT_EQ(cur_seg_list, c.i < 0 ? nullptr : bucket(c.i, c.j));
  }
}

TEST_F(World, WallsBeforeAnyGridAreNotStored) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(load_world_text("0 0 1000 0\n0 0 0 1000\n"), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // Without size lines there is no wall list to push into, so each wall reports a full list.
  EXPECT_EQ(out, "\n  *** Plist full: push_ptr\n  *** Plist full: push_ptr");
  EXPECT_EQ(world.ss.n, 0);
  EXPECT_EQ(world.x * world.y, 0);
  // The message counts walls read, even though none were stored.
  EXPECT_EQ(world_messages.back(), "World: test.wld  2 segments");
}

TEST_F(World, LaterFileWithoutSizeAddsToThePreviousWorld) {
  ASSERT_EQ(load_world_text("width 8000\nheight 8000\n100 100 200 100\n"), 0);
  ASSERT_EQ(load_world_text("300 300 400 300\n", "more.wld"), 0);
  // The two walls of the first load plus its four boundary walls are kept, and the new wall is
  // added to them.
  ASSERT_EQ(world.ss.n, 6);
  EXPECT_EQ(world.ss.arr[5]->x1, 300);
  EXPECT_EQ(bucket(0, 0)->n, 6);
  // Walls ahead of the size lines stay in the old grid; size lines last build none.
  ASSERT_EQ(load_world_text("500 500 600 500\nwidth 8000\nheight 8000\n700 700 800 700\n"), 0);
  // The size lines start a new world, so the earlier walls are dropped. What remains is the one
  // wall read after them plus four boundary walls.
  ASSERT_EQ(world.ss.n, 5);
  EXPECT_EQ(world.ss.arr[0]->x1, 700);
  ASSERT_EQ(load_world_text("900 900 950 900\nwidth 8000\nheight 8000\n", "late.wld"), 0);
  // The five walls of the previous load are kept, followed by the wall read ahead of the size
  // lines and four more.
  EXPECT_EQ(world.ss.n, 5 + 1 + 4);
}

TEST_F(World, LongLinesAreReadInPieces) {
  // The 99 'x' characters are taken as one piece, and the numbers after them parse as a wall line
  // of their own, which `count` and x2 confirm.
  std::string text = "width 8000\nheight 8000\n" + std::string(99, 'x') + "100 100 200 200\n";
  ASSERT_EQ(load_world_text(text), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(world.ss.arr[0]->x2, 200);
}

TEST_F(World, MissingFileNamesItsBaseName) {
  // A null name is accepted and returns 0. A missing path returns -1, and the message names only
  // the part after the last slash.
  EXPECT_EQ(load_file(nullptr), 0);
  EXPECT_EQ(load_file((dir_ + "/no/such.wld").c_str()), -1);
  EXPECT_EQ(world_messages.back(), "Can't open such.wld");
  // A base name longer than the message buffer is cut in the message, and the file is
  // still found under its whole name.
  std::string longname(150, 'w');
  ASSERT_EQ(load_world_text("width 4000\nheight 4000\n0 0 10 0\n", longname), 0);
  // `namebuf` and the message both hold only the first 99 of the 150 characters.
  EXPECT_EQ(std::string(namebuf), longname.substr(0, 99));
  EXPECT_EQ(world_messages.back().size(), 99u);
}

TEST_F(World, WorldDirectoryIsTheSecondPlaceLooked) {
  // The trailing slash matters because `world_dir` is put directly in front of the file name.
  std::snprintf(world_dir, WORLD_TEXT_MAX, "%s/", dir_.c_str());
  simtest::write_file(dir_ + "/local.wld", "width 4000\nheight 4000\n0 0 10 0\n");
  EXPECT_EQ(load_file("local.wld"), 0);
  EXPECT_EQ(world_messages.back(), "World: local.wld  1 segments");
  world_dir[0] = '\0';
  // With `world_dir` cleared, the same bare name is not found.
  EXPECT_EQ(load_file("local.wld"), -1);
}

TEST_F(World, FifoIsRefusedWithoutBlocking) {
  std::string fifo = dir_ + "/pipe.wld";
  // Opening a FIFO for reading would normally wait for a writer. The one-second bound shows the
  // load gives up instead.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(load_file(fifo.c_str()), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(world_messages.back(), "Can't open pipe.wld");
}

TEST_F(World, HugeWorldBuildsNoBuckets) {
  testing::internal::CaptureStdout();
  // A 2000000000 mm square would need 250001 × 250001 buckets, so no grid is built.
  ASSERT_EQ(load_world_text("width 2000000000\nheight 2000000000\n0 0 1000 0\n"), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("World too large for the wall buckets"), std::string::npos);
  EXPECT_EQ(world.x * world.y, 0);
  // The wall and the four boundary walls are still listed even though there are no buckets.
  EXPECT_EQ(world.ss.n, 5);
  fennick.x = 500;
  set_current_segs();
  // With no grid, every position maps to no bucket.
  EXPECT_EQ(cur_seg_list, nullptr);
}

TEST_F(World, ZeroLengthWallIsReported) {
  testing::internal::CaptureStdout();
  // A wall whose two end points are the same is counted and warned about.
  ASSERT_EQ(load_world_text("width 4000\nheight 4000\n100 100 100 100\n"), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("World file: zero-length wall at (100, 100) is never hit"),
            std::string::npos);
  EXPECT_EQ(count, 1);
  // It is kept out of every bucket.
  EXPECT_EQ(buckets_holding(world.ss.arr[0]), 0);
}

TEST_F(World, PushPtrStopsAtCapacity) {
  seg s{};
  seg* arr[2];
  // The list starts empty with room for two; the third push must fail and leave n at 2.
  ptrlist l = {0, 2, arr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(push_ptr(&s, &l), 0);
  EXPECT_EQ(push_ptr(&s, &l), 0);
  EXPECT_EQ(push_ptr(&s, &l), -1);
  buclist b{};
  b.max = BUCKET_MAX;
  // A bucket takes exactly `BUCKET_MAX` entries, and the next push fails.
  for (int i = 0; i < BUCKET_MAX; i++) ASSERT_EQ(push_aptr(&s, &b), 0);
  EXPECT_EQ(push_aptr(&s, &b), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n  *** Plist full: push_ptr\n  *** Plist full: push_aptr");
  EXPECT_EQ(l.n, 2);
  EXPECT_EQ(b.n, BUCKET_MAX);
}

// The bundled worlds load whole: every wall stored, no bucket overflowing.
TEST_F(World, BundledWorldsFitTheirBuckets) {
  // Each bundled world must load with no output, so nothing is dropped or warned about.
  for (const char* name : {"box.wld", "room.wld", "office.wld", "lab.wld"}) {
    SCOPED_TRACE(name);
    std::string path = testsupport::data_dir() + "/worlds/" + name;
    testing::internal::CaptureStdout();
    ASSERT_EQ(load_file(path.c_str()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_GT(count, 0);
    // Every wall read is stored, plus the four boundary walls.
    EXPECT_EQ(world.ss.n, count + 4);
    EXPECT_EQ(origin_depth(), 0);
    // Strictly below `BUCKET_MAX`: a full bucket is the state in which a further push would be
    // refused.
    for (int k = 0; k < world.x * world.y; k++) EXPECT_LT(world.b[k].n, BUCKET_MAX);
    // The robot starts in free space, inside the box.
    set_current_segs();
    // Collision is checked against the current bucket, so `set_current_segs` must run first.
    EXPECT_EQ(collided(), 0);
    EXPECT_GT(fennick.x, world.x0);
    EXPECT_LT(fennick.x, world.x0 + world.w);
  }
}

}  // namespace
