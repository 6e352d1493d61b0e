// World files into map artifacts, their bounds, and the grids built over them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Qv.h"
#include "capture_stream.h"
#include "test_env.h"

#if defined(__SANITIZE_ADDRESS__)
#define MAP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAP_TEST_ASAN 1
#endif
#endif
#ifdef MAP_TEST_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

std::string writeFile(const std::string& dir, const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream(path) << text;
  return path;
}

std::vector<QvVector> walls() {
  std::vector<QvVector> out;
  QvList* list = QvArtifactList::current()->Artifacts();
  for (int i = 0; i < list->getNum(); ++i) {
    QvArtifact* a = static_cast<QvArtifact*>(list->getObjs()[i]);
    if (a->type == QV_ART_WALL) out.push_back(static_cast<QvWall*>(a)->v);
  }
  return out;
}

void expectVec(const QvVector& v, double x1, double y1, double x2, double y2) {
  EXPECT_NEAR(x1, v.x1, 1e-6);
  EXPECT_NEAR(y1, v.y1, 1e-6);
  EXPECT_NEAR(x2, v.x2, 1e-6);
  EXPECT_NEAR(y2, v.y2, 1e-6);
}

class Map : public ::testing::Test {
 protected:
  void SetUp() override { qvRemoveWorld(); }
  CaptureStream out;
  std::string dir = testsupport::make_temp_dir("qv-map");
};

TEST_F(Map, WorldFileBecomesWallsWithBoxAndBounds) {
  std::string f = writeFile(dir, "w.wld",
                            "; a test world\n"
                            "width 10000\n"
                            "height 8000\n"
                            "origin -1000 -2000\n"
                            "1000 1000 3000 1000\n"
                            "  50 100 10 0\n"
                            "push 5000 0 90\n"
                            "0 0 1000 0\n"
                            "pop\n"
                            "position 100 100 90\n"
                            "1 2 3\n"
                            "popcorn\n"
                            "pop\n");
  ASSERT_EQ(0, qvLoadWorldFile(f.c_str()));
  EXPECT_EQ("World w.wld: 3 segments\n", out.take());
  std::vector<QvVector> w = walls();
  ASSERT_EQ(7u, w.size());
  expectVec(w[0], 1000, 1000, 3000, 1000);
  expectVec(w[1], 10, 0, 50, 100);
  expectVec(w[2], 5000, -1000, 5000, 0);
  expectVec(w[3], -1000, -2000, 9000, -2000);  // the box follows the file's walls
  expectVec(QvArtifactList::current()->Bounds(), -1000, -2000, 9000, 6000);

  // A second file adds to the map; removing the world empties it.
  std::string g = writeFile(dir, "g.wld", "20000 0 20000 500\n");
  ASSERT_EQ(0, qvLoadWorldFile(g.c_str()));
  EXPECT_EQ(8u, walls().size());
  expectVec(QvArtifactList::current()->Bounds(), -1000, -2000, 20000, 6000);
  qvRemoveWorld();
  EXPECT_EQ(0u, walls().size());
  expectVec(QvArtifactList::current()->Bounds(), 0, 0, 0, 0);
}

// Origin and size each within int may sum beyond it: the box still ends where they say.
TEST_F(Map, BoxBeyondTheIntRangeKeepsItsCorner) {
  std::string f = writeFile(dir, "huge.wld",
                            "origin 2000000000 -2147483648\n"
                            "width 2000000000\n"
                            "height -2147483648\n");
  ASSERT_EQ(0, qvLoadWorldFile(f.c_str()));
  std::vector<QvVector> w = walls();
  ASSERT_EQ(4u, w.size());
  expectVec(w[0], 2000000000.0, -2147483648.0, 4000000000.0, -2147483648.0);
  expectVec(QvArtifactList::current()->Bounds(), 2000000000.0, -4294967296.0, 4000000000.0,
            -2147483648.0);
}

TEST_F(Map, MissingOrUnreadableWorldChangesNothing) {
  std::string f = writeFile(dir, "one.wld", "0 0 100 0\n");
  ASSERT_EQ(0, qvLoadWorldFile(f.c_str()));
  out.take();
  EXPECT_EQ(-1, qvLoadWorldFile((dir + "/nope.wld").c_str()));
  EXPECT_EQ(-1, qvLoadWorldFile(dir.c_str()));  // a folder is no world file
  EXPECT_EQ(-1, qvLoadWorldFile(""));
  std::string msgs = out.take();
  EXPECT_NE(std::string::npos, msgs.find("Can't open world file " + dir + "/nope.wld"));
  EXPECT_EQ(1u, walls().size());
}

TEST_F(Map, RelativeWorldNamesUseTheMapDirectory) {
  writeFile(dir, "rel.wld", "0 0 0 700\n");
  std::string saved = qvMapDirectory;
  qvMapDirectory = dir;
  EXPECT_EQ(0, qvLoadWorldFile("rel.wld"));
  ASSERT_EQ(1u, walls().size());
  expectVec(walls()[0], 0, 0, 0, 700);
  // A script's load statement replaces the map, unless the file cannot be read.
  writeFile(dir, "other.wld", "0 0 300 0\n0 0 0 300\n");
  out.AddInput("load \"other.wld\";");
  ASSERT_EQ(2u, walls().size());
  expectVec(walls()[0], 0, 0, 300, 0);
  expectVec(QvArtifactList::current()->Bounds(), 0, 0, 300, 300);
  out.AddInput("load \"missing.wld\";");
  qvMapDirectory = saved;
  EXPECT_EQ(2u, walls().size());
  EXPECT_EQ("World rel.wld: 1 segments\nWorld other.wld: 2 segments\nCan't open world file missing.wld\n",
            out.take());
}

TEST(CellIndex, IndexesCoordinatesAndBounds) {
  CaptureStream out;
  QvCellIndex c;
  c.setGridRes(100);
  c.setSize(QvVector(0, 0, 2000, 1050));
  EXPECT_EQ(20, c.xsize);
  EXPECT_EQ(11, c.ysize);  // every cell that touches the rectangle
  EXPECT_EQ(100, c.getGridRes());
  EXPECT_EQ(0, c.grid_index(0, 0));
  EXPECT_EQ(10 * 20 + 19, c.grid_index(1999, 1049));
  EXPECT_EQ(-1, c.grid_index(2000, 0));
  EXPECT_EQ(-1, c.grid_index(-0.5, 10));
  EXPECT_EQ(-1, c.grid_index(1e300, -1e300));
  int ix, iy;
  EXPECT_FALSE(c.grid_coords(-50, 150, &ix, &iy));
  EXPECT_EQ(-1, ix);
  EXPECT_EQ(1, iy);
  EXPECT_TRUE(c.in_bounds(19, 10));
  EXPECT_FALSE(c.in_bounds(20, 0));
  EXPECT_TRUE(c.InBounds(1000, 500));
  c.setGridRes(0);
  EXPECT_EQ(100, c.getGridRes());
  EXPECT_NE(std::string::npos, out.take().find("Cell size 0 mm refused"));
}

TEST_F(Map, GridMarksWallsSmearsAndBounds) {
  std::string f = writeFile(dir, "g.wld", "50 550 950 550\n");
  ASSERT_EQ(0, qvLoadWorldFile(f.c_str()));
  QvGrid g;
  ASSERT_EQ(0, g.CreateGrid(100, QvVector(0, 0, 2000, 1000), QvArtifactList::current(), 0));
  ASSERT_EQ(20, g.xsize);
  ASSERT_EQ(10, g.ysize);
  const struct {
    double x, y;
    int val;
  } crossed[] = {{500, 550, 100}, {50, 510, 100}, {950, 599, 100}, {1050, 550, 0},
                 {500, 450, 0},   {500, 650, 0},  {-1, 550, 0},    {500, 2000, 0}};
  for (auto& c : crossed) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(c.val, g.GridVal(c.x, c.y));
  }

  g.GridSmearDist(300);
  EXPECT_EQ(100, g.GridVal(500, 550));
  EXPECT_EQ(67, g.GridVal(500, 650));  // one cell away
  EXPECT_EQ(33, g.GridVal(500, 750));  // two
  EXPECT_EQ(0, g.GridVal(500, 850));   // three
  EXPECT_EQ(300, g.gridsmear);
  g.GridSmearDist(100);  // starts again from the walls' cells
  EXPECT_EQ(0, g.GridVal(500, 650));
  g.GridSmearDist(0);
  EXPECT_EQ(100, g.GridVal(500, 550));
  EXPECT_EQ(0, g.GridVal(500, 650));

  // Within a distance: cells whose centre lies within 150 mm of the wall.
  QvGrid d;
  d.GridMaxVal(10);
  ASSERT_EQ(0, d.CreateGrid(100, QvVector(0, 0, 2000, 1000), QvArtifactList::current(), 150.0 * 150.0));
  EXPECT_EQ(10, d.GridVal(500, 450));
  EXPECT_EQ(10, d.GridVal(500, 650));
  EXPECT_EQ(0, d.GridVal(500, 350));
  EXPECT_EQ(10, d.GridVal(1050, 450));  // centre 141 mm from the wall's end
  EXPECT_EQ(0, d.GridVal(1150, 550));

  ZrPose p(-50, 500, 0);
  EXPECT_TRUE(d.SetBounds(p, 100, 200));
  EXPECT_DOUBLE_EQ(200, p.getX());
  EXPECT_DOUBLE_EQ(500, p.getY());
  ZrPose q(1000, 500, 0);
  EXPECT_FALSE(d.SetBounds(q, 100, 200));
  ZrPose r(1950, 980, 0);
  EXPECT_TRUE(d.SetBounds(r, 100, 200));
  EXPECT_DOUBLE_EQ(1800, r.getX());
  EXPECT_DOUBLE_EQ(800, r.getY());
}

TEST_F(Map, GridRefusesBadSizesAndStaysSafe) {
  QvGrid g;
  EXPECT_EQ(0, g.GridVal(0, 0));  // not built yet
  EXPECT_EQ(-1, g.CreateGrid(0.2, QvVector(0, 0, 1000, 1000), nullptr, 0));
  EXPECT_EQ(-1, g.CreateGrid(1, QvVector(0, 0, 1e9, 1e9), nullptr, 0));
  EXPECT_EQ(nullptr, g.grid);
  ASSERT_EQ(0, g.CreateGrid(100, QvVector(1000, 1000, 0, 0), nullptr, 0));  // corners in any order
  EXPECT_EQ(10, g.xsize);
  // A refused size leaves the grid built before as it was: its cells, cell size and
  // rectangle (a sample set takes its bounds from that rectangle).
  g.grid[55] = 7;
  unsigned char* cells = g.grid;
  out.take();
  EXPECT_EQ(-1, g.CreateGrid(1, QvVector(-6000, -4000, 6000, 4000), nullptr, 0));
  EXPECT_NE(std::string::npos, out.take().find("Grid of 12000 x 8000 cells refused"));
  EXPECT_EQ(cells, g.grid);
  EXPECT_EQ(100, g.getGridRes());
  EXPECT_EQ(10, g.xsize);
  EXPECT_EQ(10, g.ysize);
  expectVec(g.size, 0, 0, 1000, 1000);
  EXPECT_EQ(7, g.GridVal(550, 550));
  // A new cell size without a rebuild must not read beyond the cells.
  g.setGridRes(1);
  g.setSize(QvVector(0, 0, 1000, 1000));
  EXPECT_EQ(0, g.GridVal(999, 999));
  g.GridMaxVal(0);
  EXPECT_EQ(100, g.GridMaxVal());
}

}  // namespace

namespace {

// What the process holds: its resident memory, or under AddressSanitizer (which keeps
// freed blocks a while before reusing them) the bytes its heap has handed out.
long heldKb() {
#ifdef MAP_TEST_ASAN
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
#endif
}

// A floor of 20 by 20 metres cut into small rooms: 2000 walls.
std::string bigWorld(const std::string& dir) {
  std::ostringstream w;
  w << "width 20000\nheight 20000\norigin 0 0\n";
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 25; ++j) {
      int x = 250 + i * 480, y = 250 + j * 760;
      w << x << " " << y << " " << x + 300 << " " << y << "\n";
      w << x << " " << y << " " << x << " " << y + 500 << "\n";
    }
  return writeFile(dir, "floor.wld", w.str());
}

}  // namespace

// The same world loaded again and again, by the File menu's way (remove, then load)
// and by a script's load statement, while the drawing, the planner's grid and the
// localization's wall walk read the map in other threads as the window and the
// robot thread do, under the robot lock: replaced walls are freed, and no reader
// ever finds a freed or half-built list.
TEST_F(Map, ReloadingAWorldKeepsMemoryFlatWhileReadersWalkTheMap) {
  Qv::init();
  std::string f = bigWorld(dir);
  const int kWalls = 2000 + 4;
  ZrRobot* robot = Qv::robot();
  ASSERT_NE(nullptr, robot);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, torn{0};

  struct CountingWin : QvWin {
    void Vector(double x1, double y1, double x2, double y2) override {
      if (x1 >= 0 && y1 >= 0 && x2 <= 20000 && y2 <= 20000) ++n;
    }
    int n = 0;
  };
  // Each reader reads over and over, leaving the lock a moment between reads as the
  // real ones do between cycles and redraws.
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  std::vector<std::thread> readers;
  // Drawing: the artifact list draws its walls.
  readers.emplace_back([&] {
    while (!stop) {
      CountingWin w;
      robot->lock();
      QvArtifactList::current()->draw(&w);
      robot->unlock();
      if (w.n != 0 && w.n != kWalls) ++torn;
      ++reads;
      pause();
    }
  });
  // The planner's cost grid and the localization's grid over the map's walls.
  readers.emplace_back([&] {
    while (!stop) {
      QvGrid g;
      robot->lock();
      g.CreateGrid(200, QvVector(0, 0, 20000, 20000), QvArtifactList::current(), 8100);
      robot->unlock();
      ++reads;
      pause();
    }
  });
  // The localization's wall map: every wall's end points.
  readers.emplace_back([&] {
    while (!stop) {
      robot->lock();
      QvList* arts = QvArtifactList::current()->Artifacts();
      int n = 0;
      for (int i = 0; i < arts->getNum(); ++i) {
        QvArtifact* a = static_cast<QvArtifact*>(arts->getObjs()[i]);
        if (a->type != QV_ART_WALL) continue;
        const QvVector& v = static_cast<QvWall*>(a)->v;
        if (std::isfinite(v.x1 + v.y1 + v.x2 + v.y2)) ++n;
      }
      robot->unlock();
      if (n != 0 && n != kWalls) ++torn;
      ++reads;
      pause();
    }
  });

  auto loadOnce = [&](int i) {
    if (i % 2) {
      qvRemoveWorld();
      qvLoadWorldFile(f.c_str());
    } else {
      out.AddInput(("load \"" + f + "\";").c_str());
    }
  };
  for (int i = 0; i < 10; ++i) loadOnce(i);
  out.take();
  long before = heldKb();
  for (int i = 0; i < 300; ++i) loadOnce(i);
  long grown = heldKb() - before;
  std::printf("Memory grown by %ld kB over 300 loads of %d walls\n", grown, kWalls);
  stop = true;
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(static_cast<size_t>(kWalls), walls().size());
  EXPECT_LT(grown, 5 * 1024) << "kB after 300 loads";
  EXPECT_GT(reads.load(), 3);
  EXPECT_EQ(0, torn.load());
  std::string said = out.take();
  EXPECT_EQ(std::string::npos, said.find("Can't open")) << said;
}
