// Wavefronts of the planner grid: the relaxation of one cell, the obstacle expansion
// and the goal wave on small windows.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "grad_probe.h"

using P = QvGradGridProbe;

namespace {

// A 5 x 5 window whose cells all cost 1000 and are free.
struct Cell5 {
  std::unique_ptr<QvGradGrid> g = gridOver(0, 0, 500, 500);
  float* c = P::cost(*g);
  int k = 12;  // the centre cell (2, 2)
  Cell5() {
    for (int i = 0; i < 25; ++i) {
      c[i] = 1000;
      g->acc[i] = 1;
      P::done(*g)[i] = false;
    }
    P::clearQueues(*g);
  }
  std::vector<int> queued(bool shunt = false) {
    int n = shunt ? P::wshuntCount(*g) : P::wpCount(*g);
    int* q = shunt ? P::wshunt(*g) : P::wp(*g);
    return std::vector<int>(q, q + n);
  }
};

}  // namespace

TEST(GradWave, CosineTable) {
  Qv::init();
  qvGradFillCosTable();
  EXPECT_FLOAT_EQ(cos_arr[0], 1.0f);
  EXPECT_NEAR(cos_arr[1023], 0.7074521f, 1e-6);
  EXPECT_NEAR(cos_arr[511], 0.8947765f, 1e-6);
}

TEST(GradWave, RelaxOneCell) {
  struct Case {
    const char* name;
    float below, above, left, right;
    float acc;
    float expect;
  };
  const Case cases[] = {
      {"only left finite", 1000, 1000, 1, 1000, 1, 2},
      {"below and left equal", 2, 1000, 2, 1000, 1, 2.7074521f},
      {"half a step apart", 2.5f, 1000, 2, 1000, 1, 2 + 0.8947765f},
      {"half traversable", 1000, 1000, 5, 1000, 0.5f, 11},
      {"capped at 1000 leaves 1000", 1000, 1000, 995, 1000, 0.01f, 1000},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Cell5 f;
    f.c[f.k - 5] = t.below;
    f.c[f.k + 5] = t.above;
    f.c[f.k - 1] = t.left;
    f.c[f.k + 1] = t.right;
    f.g->acc[f.k] = t.acc;
    P::obcost(*f.g) = true;
    P::CalcCost(*f.g, f.k);
    EXPECT_NEAR(f.c[f.k], t.expect, 1e-5);
  }
}

TEST(GradWave, RelaxedCellQueuesItsDearerNeighboursRightBelowAboveLeft) {
  Cell5 f;
  f.c[f.k - 1] = 1;
  P::obcost(*f.g) = true;
  P::CalcCost(*f.g, f.k);
  EXPECT_FLOAT_EQ(f.c[f.k], 2);
  EXPECT_EQ(f.queued(), (std::vector<int>{13, 7, 17}));
  for (int n : {13, 7, 17}) EXPECT_TRUE(P::done(*f.g)[n]);

  // Nothing gained, nothing queued.
  Cell5 h;
  h.g->acc[h.k] = 0.01f;
  h.c[h.k - 1] = 995;
  P::CalcCost(*h.g, h.k);
  EXPECT_FLOAT_EQ(h.c[h.k], 1000);
  EXPECT_TRUE(h.queued().empty());
}

TEST(GradWave, GoalWaveThresholdDefersDearCells) {
  struct Case {
    float left;
    bool deferred;
  };
  for (Case t : {Case{8.995f, true}, Case{8.98f, false}}) {
    SCOPED_TRACE(t.left);
    Cell5 f;
    f.c[f.k - 1] = t.left;
    P::obcost(*f.g) = false;
    P::thresh(*f.g) = 10;
    P::CalcCost(*f.g, f.k);
    EXPECT_EQ(f.queued(true).size(), t.deferred ? 3u : 0u);
    EXPECT_EQ(f.queued(false).size(), t.deferred ? 0u : 3u);
  }
}

TEST(GradWave, ObstacleExpansionAroundOneObstacle) {
  auto g = gridOver(0, 0, 3000, 3000);  // 30 x 30
  ASSERT_EQ(g->xsize, 30);
  P::Reset(*g);
  int X = 30, k = 15 * X + 15;
  P::seed(*g, k);
  P::Expand(*g);
  float* a = g->acc;
  for (int n : {k, k - 1, k + 1, k - X, k + X}) EXPECT_FLOAT_EQ(a[n], 0) << n;
  for (int n : {k - X - 1, k - X + 1, k + X - 1, k + X + 1}) EXPECT_NEAR(a[n], 0.4512420f, 1e-6) << n;
  EXPECT_NEAR(a[k + 3], 2.0f / 3, 1e-6);  // obstacle distance 4
  EXPECT_FLOAT_EQ(a[k + 6], 1);
  for (int i = 0; i < X; ++i) {
    EXPECT_FLOAT_EQ(a[i], 0);
    EXPECT_FLOAT_EQ(a[29 * X + i], 0);
    EXPECT_FLOAT_EQ(a[i * X], 0);
    EXPECT_FLOAT_EQ(a[i * X + 29], 0);
  }
  // Every cost is back at the cap, the ring included, ready for the goal wave.
  for (int i = 0; i < X * X; ++i) ASSERT_FLOAT_EQ(P::cost(*g)[i], 1000) << i;
  EXPECT_EQ(P::wpCount(*g) + P::wCount(*g) + P::wshuntCount(*g), 0);
}

TEST(GradWave, ObstacleWaveRunsOutOnlyOnSmallWindows) {
  auto small = gridOver(0, 0, 2000, 2000);
  P::Reset(*small);
  P::Expand(*small);
  EXPECT_FLOAT_EQ(P::thresh(*small), 20);
  auto large = gridOver(0, 0, 4000, 4000);
  P::Reset(*large);
  P::Expand(*large);
  EXPECT_FLOAT_EQ(P::thresh(*large), 10);
}

TEST(GradWave, GoalWaveOnAFreeWindow) {
  auto g = gridOver(0, 0, 2000, 2000);  // 20 x 20
  ZrPose goal(1050, 1050, 0);           // cell (10, 10)
  g->ResetGoal(goal);
  P::Reset(*g);
  P::Expand(*g);
  P::AddGoal(*g);
  P::obcost(*g) = false;
  P::Propagate(*g, 60);
  float* c = P::cost(*g);
  auto at = [&](int ix, int iy) { return c[iy * 20 + ix]; };
  EXPECT_FLOAT_EQ(at(10, 10), 1);
  const float row[] = {2, 3, 4, 5, 7.666667f, 12, 18, 1000, 1000};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(at(11 + i, 10), row[i], 1e-4) << "column " << 11 + i;
  EXPECT_NEAR(at(11, 11), 2.7074521f, 1e-5);
  EXPECT_NEAR(g->acc[10 * 20 + 15], 0.8333333f, 1e-6);
}

TEST(GradWave, SegmentGoalSeedsALineOfCells) {
  auto g = gridOver(0, 0, 1000, 1000);  // 10 x 10
  P::Reset(*g);
  P::Expand(*g);
  auto seeded = [&] {
    std::set<std::pair<int, int>> s;
    for (int k = 0; k < 100; ++k)
      if (P::cost(*g)[k] == 1) s.insert({k % 10, k / 10});
    return s;
  };
  ZrPose a(250, 250, 0);
  g->ResetGoal(a);
  g->goal2 = ZrPose(650, 450, 0);
  P::AddGoal(*g);
  EXPECT_EQ(seeded(), (std::set<std::pair<int, int>>{{2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, 4}}));

  // Partly outside the window: only the cells inside are seeded.
  P::Reset(*g);
  P::Expand(*g);
  ZrPose b(750, 550, 0);
  g->ResetGoal(b);
  g->goal2 = ZrPose(1550, 550, 0);
  P::AddGoal(*g);
  EXPECT_EQ(seeded(), (std::set<std::pair<int, int>>{{7, 5}, {8, 5}, {9, 5}}));
}

TEST(GradWave, GoalOutsideTheWindowSeedsNothing) {
  auto g = gridOver(0, 0, 1000, 1000);
  ZrPose out(5000, 500, 0);
  g->ResetGoal(out);
  P::Reset(*g);
  P::Expand(*g);
  P::AddGoal(*g);
  P::obcost(*g) = false;
  P::Propagate(*g, 30);
  for (int k = 0; k < 100; ++k) ASSERT_FLOAT_EQ(P::cost(*g)[k], 1000) << k;
}

TEST(GradWave, NoBlocksNoWork) {
  Qv::init();
  QvVector none;
  QvGradGrid g(100, &none);
  EXPECT_EQ(P::gridsize(g), 0);
  P::Reset(g);
  P::Expand(g);
  P::AddGoal(g);
  EXPECT_EQ(P::Propagate(g, 10), 1);
  EXPECT_FALSE(g.CalcField(-1));
  EXPECT_EQ(P::gridsize(g), 0);
  g.DoExpand();
  EXPECT_EQ(P::gridsize(g), 0);
  EXPECT_EQ(g.goalStatus, 0);
}

TEST(GradWave, WiderWindowWithFewerCellsGetsGuardsOfItsOwnWidth) {
  auto reused = gridOver(0, 0, 1000, 4000);  // 10 x 40: blocks for 400 cells
  QvVector wide(0, 0, 3000, 1000);           // 30 x 10: fewer cells, more columns
  reused->SetSearchBounds(wide);
  EXPECT_GE(P::gridsize(*reused), 400);
  auto fresh = gridOver(0, 0, 3000, 1000);
  for (QvGradGrid* g : {reused.get(), fresh.get()}) {
    ZrPose goal(1550, 550, 0);
    g->ResetGoal(goal);
    P::Reset(*g);
    P::Expand(*g);
    P::AddGoal(*g);
    P::obcost(*g) = false;
    P::Propagate(*g, 90);
  }
  for (int k = 0; k < 300; ++k) ASSERT_FLOAT_EQ(P::cost(*reused)[k], P::cost(*fresh)[k]) << k;
  EXPECT_FLOAT_EQ(P::cost(*reused)[5 * 30 + 15], 1);
  EXPECT_LT(P::cost(*reused)[5 * 30 + 25], 1000);  // the wave crossed the window
}

// A goal segment that starts left of and below the window seeds, inside the window, the
// same cells as the whole segment does in a larger window laid over the same cells
// (before, its outside end was taken for column -1 and row -1, which bent the line).
TEST(GradWave, SegmentGoalFromOutsideTheWindowKeepsItsLine) {
  auto seededIn = [](QvGradGrid& g) {
    std::set<std::pair<double, double>> s;  // corner points, millimetres
    for (int k = 0; k < g.xsize * g.ysize; ++k)
      if (P::cost(g)[k] == 1 && k % g.xsize > 0 && k / g.xsize > 0 && k % g.xsize < g.xsize - 1 &&
          k / g.xsize < g.ysize - 1)
        s.insert({g.size.x1 + (k % g.xsize) * g.gridres, g.size.y1 + (k / g.xsize) * g.gridres});
    return s;
  };
  auto small = gridOver(0, 0, 1000, 1000);     // 10 x 10
  auto large = gridOver(-1500, -700, 1000, 1000);  // 25 x 17 over the same cell lines
  std::set<std::pair<double, double>> seen[2];
  int n = 0;
  for (QvGradGrid* g : {small.get(), large.get()}) {
    P::Reset(*g);
    P::Expand(*g);
    ZrPose a(-1250, -450, 0);
    g->ResetGoal(a);
    g->goal2 = ZrPose(850, 650, 0);
    P::AddGoal(*g);
    seen[n++] = seededIn(*g);
  }
  std::set<std::pair<double, double>> expected;
  for (auto p : seen[1])
    if (p.first >= 100 && p.first < 900 && p.second >= 100 && p.second < 900) expected.insert(p);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(seen[0], expected);
}

// The large window: 1000 x 1000 cells, 0.5% of them obstacles seeded as the
// planning step seeds sensor readings. Every obstacle's four neighbours are blocked by
// the obstacle wave, and one planning step's goal wave gives every cell that the goal
// reaches a cost (with 20000-entry queues about 6,000 neighbours stayed free).
TEST(GradWave, WavesAreCompleteOnALargeWindow) {
  auto g = gridOver(0, 0, 100000, 100000);
  const int X = g->xsize, Y = g->ysize, n = X * Y;
  ASSERT_EQ(X, 1000);
  ASSERT_EQ(Y, 1000);
  // Without a decay zone every cell outside the keep-out costs 1 to cross, so every
  // goal cost stays below the cap of 1000 and an unreached cell is a wave's fault.
  g->fdecay = 0;
  std::mt19937 rng(9);
  std::vector<int> obstacles;
  P::Reset(*g);
  for (int i = 0; i < n / 200; ++i) {
    int k = static_cast<int>(rng() % n);
    obstacles.push_back(k);
    P::seed(*g, k);
  }
  P::Expand(*g);
  int unblocked = 0;
  for (int k : obstacles)
    for (int m : {k - X, k + X, k - 1, k + 1})
      if (m >= 0 && m < n && g->acc[m] != 0) ++unblocked;
  EXPECT_EQ(unblocked, 0);

  ZrPose goal(50050, 50050, 0);
  g->ResetGoal(goal);
  P::AddGoal(*g);
  P::obcost(*g) = false;
  P::Propagate(*g, g->pnum);
  // The cells the goal reaches: from the goal's cell through free cells.
  int gk = g->grid_index(goal.getX(), goal.getY());
  std::vector<char> reached(n, 0);
  std::vector<int> todo{gk};
  reached[gk] = 1;
  int missed = 0, reachable = 0;
  while (!todo.empty()) {
    int k = todo.back();
    todo.pop_back();
    ++reachable;
    if (P::cost(*g)[k] >= 1000) ++missed;
    for (int m : {k - X, k + X, k - 1, k + 1})
      if (m >= 0 && m < n && !reached[m] && g->acc[m] > 0) {
        reached[m] = 1;
        todo.push_back(m);
      }
  }
  EXPECT_GT(reachable, n / 2);
  EXPECT_EQ(missed, 0) << "of " << reachable << " cells the goal reaches";
}
