// White-box access to the planner grid's wavefront state for the planner's tests, and
// a grid laid over a given window without a goal.
#pragma once
#include <memory>

#include "QvGrad.h"

class QvGradGridProbe {
 public:
  static float* cost(QvGradGrid& g) { return g.cost; }
  static float* gradx(QvGradGrid& g) { return g.gradx; }
  static float* grady(QvGradGrid& g) { return g.grady; }
  static bool* done(QvGradGrid& g) { return g.done; }
  static int gridsize(QvGradGrid& g) { return g.gridsize; }
  static float& thresh(QvGradGrid& g) { return g.thresh; }
  static bool& obcost(QvGradGrid& g) { return g.obcost; }
  static int wpCount(QvGradGrid& g) { return g.wp_end; }
  static int wCount(QvGradGrid& g) { return g.w_end; }
  static int wshuntCount(QvGradGrid& g) { return g.wshunt_end; }
  static int* wp(QvGradGrid& g) { return g.wp; }
  static int* wshunt(QvGradGrid& g) { return g.wshunt; }
  static const ZrPose& pathPoint(QvGradGrid& g) { return g.pathPoint; }
  static double maxWidth(QvGradGrid& g) { return g.gradMaxWidth; }
  static double maxHeight(QvGradGrid& g) { return g.gradMaxHeight; }
  static QvGrid* costGrid(QvGradGrid& g) { return g.costGrid; }

  static void Reset(QvGradGrid& g) { g.Reset(); }
  static void Expand(QvGradGrid& g) { g.Expand(g.fcost, g.fdecay); }
  static void AddGoal(QvGradGrid& g) { g.AddGoal(); }
  static int Propagate(QvGradGrid& g, int steps) { return g.Propagate(steps); }
  static void CalcCost(QvGradGrid& g, int k) { g.CalcCost(k); }
  static void seed(QvGradGrid& g, int k) { g.seed(k); }
  static void Grad(QvGradGrid& g, int k) { g.Grad(k); }
  static void Process(QvGradGrid& g) { g.Process(); }
  static bool Straight(QvGradGrid& g) { return g.CheckCompletePathStraight(); }
  // Empties the queues, as a fresh computation would.
  static void clearQueues(QvGradGrid& g) { g.w_end = g.wp_end = g.wshunt_end = 0; }

  // Action internals.
  static double MaxSpeed(QvGradAction& a, double e) { return a.MaxSpeed(e); }
  static bool isRadiusClear(QvGradAction& a, double r) { return a.isRadiusClear(r); }
  static double& velTop(QvGradAction& a) { return a.velTop; }
  static double& velMid(QvGradAction& a) { return a.velMid; }
  static double& velBack(QvGradAction& a) { return a.velBack; }
  static double& turnRadius(QvGradAction& a) { return a.turnRadius; }
  static double& robotAcc(QvGradAction& a) { return a.robotAcc; }
  static bool& backing(QvGradAction& a) { return a.backing; }
};

// A grid of 100 mm cells whose window is (x1, y1)-(x2, y2), blocks allocated.
inline std::unique_ptr<QvGradGrid> gridOver(double x1, double y1, double x2, double y2) {
  Qv::init();
  QvVector none;
  auto g = std::make_unique<QvGradGrid>(100, &none);
  QvVector w(x1, y1, x2, y2);
  g->SetMaxBounds(1e6, 1e6);
  g->SetSearchBounds(w);
  return g;
}

// Puts the robot there without moving the buffered sensor readings.
inline void placeRobot(double x, double y, double th = 0) { Qv::robot()->moveTo(ZrPose(x, y, th), false); }
