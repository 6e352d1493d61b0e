// Planner benchmark: one full planning computation (obstacle wave and goal wave) on a
// 10000 x 10000 mm window of 100 mm cells over the bundled office walls with 200 sonar
// readings, and the per-cycle cost of the planning step and of "Grad Action" while
// following. Budget: well under one 100 ms robot cycle. Then the largest case the
// planner is asked to handle in practice: a 1000 x 1000-cell window with 0.5% of its
// cells holding a sonar reading, with how complete its obstacle wave is.
#include <algorithm>
#include <chrono>
#include <random>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "QvGrad.h"

// The planner's friend hook, used here to run the planning step directly.
class QvGradGridProbe {
 public:
  static void Process(QvGradGrid& g) { g.Process(); }
};

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
  double mean, median, max;
};

// Sends standard output to /dev/null while it lives: the planning step's progress
// lines would drown the figures.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    devnull_ = open("/dev/null", O_WRONLY);
    dup2(devnull_, 1);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    close(devnull_);
  }

 private:
  int saved_, devnull_;
};

template <class F>
Stats timeIt(int n, F f) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  return {sum / n, ms[n / 2], ms.back()};
}

void report(const char* what, const Stats& s) {
  std::printf("%-54s mean %8.1f us  median %8.1f us  max %8.1f us\n", what, s.mean * 1000, s.median * 1000,
              s.max * 1000);
}

// 200 sonar-like readings: points on the map's walls nearest the robot, spread evenly
// over the wall length within 4 m of it.
void addSonarReadings(double rx, double ry) {
  std::vector<QvVector> near;
  double total = 0;
  QvList* arts = QvArtifactList::current()->Artifacts();
  for (int i = 0; i < arts->getNum(); ++i) {
    auto* a = static_cast<QvArtifact*>(arts->getObjs()[i]);
    if (a->type != QV_ART_WALL) continue;
    QvVector v = static_cast<QvWall*>(a)->v;
    double mx = (v.x1 + v.x2) / 2, my = (v.y1 + v.y2) / 2;
    if (std::hypot(mx - rx, my - ry) > 4000) continue;
    near.push_back(v);
    total += std::hypot(v.x2 - v.x1, v.y2 - v.y1);
  }
  ZrSonarDevice* sonar = Qv::robot()->getSonar();
  sonar->setCumulativeBufferSize(200);
  sonar->clearBuffers();
  double step = total / 200, carry = 0;
  int added = 0;
  for (const QvVector& v : near) {
    double len = std::hypot(v.x2 - v.x1, v.y2 - v.y1);
    for (double d = carry; d < len && added < 200; d += step, ++added)
      sonar->getCumulativeRangeBuffer()->addReading(v.x1 + (v.x2 - v.x1) * d / len, v.y1 + (v.y2 - v.y1) * d / len);
    carry = std::fmod(carry + len, step);
  }
  std::printf("sonar readings: %u on %zu walls near the robot\n", sonar->getCumulativeRangeBuffer()->getNumReadings(),
              near.size());
}

// The 1000 x 1000-cell window (100 m square of 100 mm cells) around the robot, 5000
// sonar readings at random cells (0.5%), the goal 36 m off: one search step (both waves
// and the path check) timed n times; then how many of the readings' four neighbours the
// obstacle wave left unblocked (all must be blocked with the default keep-out).
void largeWindow(double rx, double ry, int n) {
  QvVector none;
  QvGradGrid big(100, &none);
  big.SetMaxBounds(100000, 100000);
  QvVector window(rx - 50000, ry - 50000, rx + 50000, ry + 50000);
  big.SetSearchBounds(window);
  ZrSonarDevice* sonar = Qv::robot()->getSonar();
  sonar->setCumulativeBufferSize(5000);
  sonar->clearBuffers();
  std::mt19937 rng(9);
  std::vector<int> cells;
  const int X = big.xsize, Y = big.ysize;
  for (int i = 0; i < 5000; ++i) {
    int ix = 1 + static_cast<int>(rng() % (X - 2)), iy = 1 + static_cast<int>(rng() % (Y - 2));
    double x = big.size.x1 + (ix + 0.5) * big.gridres, y = big.size.y1 + (iy + 0.5) * big.gridres;
    sonar->getCumulativeRangeBuffer()->addReading(x, y);
    cells.push_back(iy * X + ix);
  }
  ZrPose goal(rx + 30000, ry + 20000, 0);
  big.ResetGoal(goal);
  Stats search;
  {
    QuietStdout quiet;
    search = timeIt(n, [&] {
      big.goalStatus = 4;
      big.doGoal = false;
      QvGradGridProbe::Process(big);
    });
  }
  int unblocked = 0;
  for (int k : cells)
    for (int m : {k - X, k + X, k - 1, k + 1})
      if (big.acc[m] != 0) ++unblocked;
  std::printf("window %d x %d cells of %.0f mm, pnum %d, %zu sonar readings\n", X, Y, big.gridres, big.pnum,
              cells.size());
  std::printf("path found: %s; obstacle neighbours left unblocked: %d of %zu\n", big.goalStatus == 1 ? "yes" : "no",
              unblocked, 4 * cells.size());
  report("full computation, 1000 x 1000 cells", search);
}

}  // namespace

int main() {
  Qv::init();
  std::string world = std::string(VELMORA_DATA_DIR) + "/worlds/office.wld";
  if (qvLoadWorldFile(world.c_str()) != 0) return 1;
  // In the corridor of the office floor, heading east; the goal 4 m on, by an office door.
  double rx = 9000, ry = 12000;
  Qv::robot()->moveTo(ZrPose(rx, ry, 0), false);
  addSonarReadings(rx, ry);

  QvVector none;
  QvGradGrid grid(100, &none);
  grid.UseArtifacts(true);
  QvGradGridProbe::Process(grid);  // applies the size request: the walls' cost map
  QvVector window(rx - 3000, ry - 5000, rx + 7000, ry + 5000);
  grid.SetSearchBounds(window);
  ZrPose goal(rx + 4000, ry - 500, 0);
  grid.ResetGoal(goal);
  std::printf("window %d x %d cells of %.0f mm, pnum %d\n", grid.xsize, grid.ysize, grid.gridres, grid.pnum);

  const int n = 200;
  // A search: status 4 makes the step recompute both waves and judge the path.
  Stats search, follow, pointOnly, fire, obs;
  bool found;
  {
    QuietStdout quiet;
    search = timeIt(n, [&] {
      grid.goalStatus = 4;
      grid.doGoal = false;
      QvGradGridProbe::Process(grid);
    });
    found = grid.goalStatus == 1;
    grid.goalStatus = 1;
    grid.doGoal = true;
    follow = timeIt(n, [&] { QvGradGridProbe::Process(grid); });
    grid.gcalcCycleNum = 1000000;
    pointOnly = timeIt(n, [&] { QvGradGridProbe::Process(grid); });
    QvGradAction action(500, 200, -100, 300, 1);
    action.SetGrid(&grid);
    fire = timeIt(n, [&] { action.fire(ZrActionDesired()); });
    obs = timeIt(n, [&] { grid.CalcObs(); });
  }

  std::printf("path found: %s\n", found ? "yes" : "no");
  report("full computation (search step: both waves + check)", search);
  report("planning step while following (recompute each cycle)", follow);
  report("planning step while following (look-ahead point only)", pointOnly);
  report("Grad Action fire", fire);
  report("obstacle wave and traversability only", obs);
  largeWindow(rx, ry, 10);
  return found ? 0 : 2;
}
