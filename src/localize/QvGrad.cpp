// The planner grid: construction, sizes and the cost map, the search window, goals and
// the planning step that the robot thread runs once per cycle.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "QvGrad.h"
#include "ZrLog.h"

QvGradFrameHook qvGradFrameFn = nullptr;
QvGradFrameHook qvGradUpdateFn = nullptr;
int firsttrace = 0;
int trace = 0;
float cos_arr[1024];

namespace {

// Windows beyond this many cells are refused: the blocks would not fit in memory.
const long long kMaxWindowCells = 1LL << 24;

ZrPose robotPose() {
  QvRobot* r = Qv::robot();
  return r != nullptr ? r->getPose() : ZrPose(0, 0, 0);
}

// A coordinate for the progress lines' %d, truncated toward zero; values beyond an int
// (a goal far off) are held at its ends instead of overflowing the conversion.
int printable(double x) {
  if (!(x > -2147483648.0)) return x != x ? 0 : INT_MIN;
  if (!(x < 2147483647.0)) return INT_MAX;
  return static_cast<int>(x);
}

void progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
void progress(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::fflush(stdout);
}

}  // namespace

void qvGradFillCosTable() {
  for (int i = 0; i < 1024; ++i) cos_arr[i] = static_cast<float>(std::cos(std::atan2(i, 1024.0)));
}

QvGradGrid::QvGradGrid(double res, QvVector* bounds)
    : fcost(2.0),
      fdecay(4.0),
      goal(0, 0, 0),
      goal2(0, 0, 0),
      goalCoords(0, 0, 0),
      doGoal(false),
      goalStatus(0),
      lrfFlag(true),
      sonarFlag(true),
      displayGrad(false),
      displayAcc(false),
      displayGoal(true),
      displayPath(true),
      gcalcCycleNum(0),
      useStraightLine(false),
      pathFlag(false),
      pathDist(400.0),
      useArtifacts(false),
      useGridMap(false),
      lr0(nullptr),
      sd0(nullptr),
      pnum(0),
      grad_params(nullptr),
      acc(nullptr),
      oacc(nullptr),
      gradMaxWidth(10000.0),
      gradMaxHeight(10000.0),
      costGrid(nullptr),
      cost(nullptr),
      ocost(nullptr),
      gradx(nullptr),
      ogradx(nullptr),
      grady(nullptr),
      ogrady(nullptr),
      gridsize(0),
      gridxsize(0),
      pathPoint(0, 0, 0),
      firstGoal(true),
      gcalcCycleN(0),
      gridMap(nullptr),
      done(nullptr),
      odone(nullptr),
      wf1(nullptr),
      wf2(nullptr),
      wf3(nullptr),
      wp(nullptr),
      w(nullptr),
      wshunt(nullptr),
      w_end(0),
      wp_end(0),
      wshunt_end(0),
      obcost(true),
      thresh(10.0f),
      inc_thresh(10.0f),
      syncingSetSizeGridRes(0),
      needToDoSyncingSetSize(false),
      syncingSetGoalGoal(0, 0, 0),
      syncingSetGoalDoit(false),
      needToDoSyncingSetGoal(false),
      goalRequests(0),
      goalApplied(0),
      processCB(nullptr) {
  qvGradFillCosTable();
  QvVector v = bounds != nullptr ? *bounds : QvVector();
  setGradSize(res, v);

  sonarFlag = true;
  if (Qv::sonar() != nullptr) sd0 = dynamic_cast<ZrSonarDevice*>(Qv::sonar()->ourRangeDevice);
  qvMessage(sd0 != nullptr ? "Found sonar device" : "No sonar device installed");
  lrfFlag = true;
  if (Qv::laser() != nullptr) lr0 = Qv::laser()->ourRangeDevice;
  qvMessage(lr0 != nullptr ? "Found laser range finder device" : "No laser range finder device installed");

  processCB = new ZrFunctorC<QvGradGrid>(this, &QvGradGrid::Process);
  if (Qv::robot() != nullptr) Qv::robot()->addSensorInterpTask("Gradient uTask", 100, processCB);
}

QvGradGrid::~QvGradGrid() {
  // The robot keeps the task's functor; it is left behind pointing at nothing, so a
  // later cycle runs an empty task instead of a freed grid.
  lockRobot();
  processCB->setThis(static_cast<QvGradGrid*>(nullptr));
  unlockRobot();
  freeBlocks();
  delete costGrid;
}

void QvGradGrid::lockRobot() {
  if (Qv::robot() != nullptr) Qv::robot()->lock();
}

void QvGradGrid::unlockRobot() {
  if (Qv::robot() != nullptr) Qv::robot()->unlock();
}

// ---------------------------------------------------------------- sizes

void QvGradGrid::SetGradSize(double res, QvVector& bounds) {
  std::lock_guard<std::mutex> hold(syncMutex);
  syncingSetSizeGridRes = res;
  syncingSetSizeValue = bounds;
  needToDoSyncingSetSize.store(true, std::memory_order_release);
}

// A size request is applied whole or not at all: a cell size that is refused, that the
// present window cannot take, or at which the cost map cannot be built, leaves the
// planner exactly as it was (cell size, window, blocks, cost map), with a message.
void QvGradGrid::setGradSize(double res, QvVector& v) {
  bool withMap = useGridMap && gridMap != nullptr;
  if (withMap) res = gridMap->getGridRes();
  // roundInt(res) must fit an int and give at least 1 mm.
  if (!(res >= 0.51 && res < 2147483647.0)) {
    qvMessage("Cell size %g mm refused: it must be at least 1 mm and below 2147483647 mm", res);
    return;
  }
  int newres = ZrMath::roundInt(res);
  bool newSize = newres != getGridRes();
  QvGrid* fresh = nullptr;
  if (useGridMap || useArtifacts) {
    if (useArtifacts) {
      QvVector b = QvArtifactList::current()->Bounds();
      v = QvVector(b.x1 - 500, b.y1 - 500, b.x2 + 500, b.y2 + 500);
    }
    if (withMap) {
      const QvVector& m = gridMap->size;
      if (useArtifacts)
        v = QvVector(std::min(v.x1, m.x1), std::min(v.y1, m.y1), std::max(v.x2, m.x2), std::max(v.y2, m.y2));
      else
        v = m;
    }
  }
  progress("Setting size: %d %d %d %d\n", printable(v.x1), printable(v.y1), printable(v.x2), printable(v.y2));
  // The cost map is built aside and replaces the old one only when the request is
  // taken; one the core library refuses at the same cell size leaves no map obstacles,
  // as before.
  if (useArtifacts || useGridMap) {
    fresh = new QvGrid;
    int built = fresh->CreateGrid(newres, v, useArtifacts ? QvArtifactList::current() : nullptr, 0.0);
    if (built != 0 && newSize) {
      qvMessage("Cell size %d mm refused: the cost map cannot be built with it", newres);
      delete fresh;
      return;
    }
  }
  // The window's cell counts and blocks follow a new cell size at once, or its indexes
  // would no longer match its blocks.
  if (newSize && gridsize != 0 && !layWindow(size, newres)) {
    delete fresh;
    return;
  }
  setGridRes(newres);
  if (fresh != nullptr) {
    delete costGrid;
    costGrid = fresh;
    SetMaxBounds(std::fabs(v.x2 - v.x1), std::fabs(v.y2 - v.y1));
  }
  if (withMap && costGrid->grid != nullptr && gridMap->grid != nullptr) {
    int s = costGrid->grid_index(gridMap->size.x1, gridMap->size.y1);
    int max = gridMap->GridMaxVal();
    int cells = costGrid->xsize * costGrid->ysize;
    for (int j = 0; j < gridMap->ysize && s >= 0; ++j) {
      for (int i = 0; i < gridMap->xsize; ++i) {
        if (gridMap->grid[j * gridMap->xsize + i] != max) continue;
        int k = s + j * costGrid->xsize + i;
        if (k < cells) costGrid->grid[k] |= 1;
      }
    }
  }
}

void QvGradGrid::SetMaxBounds(double width, double height) {
  gradMaxWidth = width;
  gradMaxHeight = height;
}

bool QvGradGrid::IsMaxSize() {
  return size.x2 - size.x1 >= gradMaxWidth && size.y2 - size.y1 >= gradMaxHeight;
}

void QvGradGrid::SetSearchBounds(QvVector& v) {
  QvVector s = v;
  if ((useGridMap || useArtifacts) && costGrid != nullptr && costGrid->grid != nullptr) {
    s.x1 = std::max(costGrid->size.x1, s.x1);
    s.y1 = std::max(costGrid->size.y1, s.y1);
    s.x2 = std::min(costGrid->size.x2, s.x2);
    s.y2 = std::min(costGrid->size.y2, s.y2);
  }
  if (s.x2 - s.x1 > gradMaxWidth) {
    double d = s.x2 - s.x1 - gradMaxWidth;
    s.x2 -= d / 2;
    s.x1 += d / 2;
  }
  if (s.y2 - s.y1 > gradMaxHeight) {
    double d = s.y2 - s.y1 - gradMaxHeight;
    s.y2 -= d / 2;
    s.y1 += d / 2;
  }
  layWindow(s, getGridRes());
}

// Lays the window s with cells of res mm. The cell counts are worked out aside first:
// a window refused as too large, or whose blocks cannot be had, leaves the cell size,
// the window and the blocks exactly as they were (false, with a message).
bool QvGradGrid::layWindow(const QvVector& s, int res) {
  QvCellIndex next(*this);
  next.setGridRes(res);
  next.setSize(s);
  long long cells = static_cast<long long>(next.xsize) * next.ysize;
  if (cells > kMaxWindowCells) {
    qvMessage("Search window of %d x %d cells refused: too large", next.xsize, next.ysize);
    return false;
  }
  // The guard rows of cost, gradx and grady are one window row long, so blocks are
  // also regrown for a window with more columns than any before, even when it has
  // fewer cells: its rows would reach past the guards.
  if (cells > gridsize || next.xsize > gridxsize) {
    // Never smaller than before: the blocks only grow.
    size_t n = std::max(static_cast<size_t>(cells), static_cast<size_t>(gridsize));
    int X = std::max(next.xsize, gridxsize);
    if (!allocBlocks(n, X)) {
      qvMessage("No memory for a search window of %d x %d cells", next.xsize, next.ysize);
      return false;
    }
  }
  setGridRes(res);
  setSize(s);
  pointBlocks();
  pnum = 3 * std::max(xsize, ysize);
  return true;
}

// New blocks for n cells with guard rows of the given columns; the old ones are released
// only once all the new ones are had.
bool QvGradGrid::allocBlocks(size_t n, int columns) {
  size_t X = static_cast<size_t>(columns);
  size_t q = std::max<size_t>(n, 1);
  float* c = new (std::nothrow) float[n + 2 * X + 2];
  float* a = new (std::nothrow) float[n + 1];
  float* gx = new (std::nothrow) float[n + 2 * X];
  float* gy = new (std::nothrow) float[n + 2 * X];
  bool* d = new (std::nothrow) bool[n + 1];
  int* q1 = new (std::nothrow) int[q];
  int* q2 = new (std::nothrow) int[q];
  int* q3 = new (std::nothrow) int[q];
  if (c == nullptr || a == nullptr || gx == nullptr || gy == nullptr || d == nullptr || q1 == nullptr ||
      q2 == nullptr || q3 == nullptr) {
    delete[] c;
    delete[] a;
    delete[] gx;
    delete[] gy;
    delete[] d;
    delete[] q1;
    delete[] q2;
    delete[] q3;
    return false;
  }
  // Defined contents from the start: the guard cells are never relaxed and read as
  // unreachable, and a DoExpand before the first Reset sees an empty field.
  std::fill(c, c + n + 2 * X + 2, 1000.0f);
  std::fill(a, a + n + 1, 1.0f);
  std::fill(gx, gx + n + 2 * X, 0.0f);
  std::fill(gy, gy + n + 2 * X, 0.0f);
  std::fill(d, d + n + 1, false);
  freeBlocks();
  ocost = c;
  oacc = a;
  ogradx = gx;
  ogrady = gy;
  odone = d;
  wf1 = q1;
  wf2 = q2;
  wf3 = q3;
  w = wf1;
  wp = wf2;
  wshunt = wf3;
  w_end = wp_end = wshunt_end = 0;
  gridsize = static_cast<int>(n);
  gridxsize = static_cast<int>(X);
  return true;
}

// Working pointers for the present window: one guard row (and for cost one more cell)
// of the window's own width before the first cell.
void QvGradGrid::pointBlocks() {
  if (gridsize == 0) return;
  int X = xsize, n = xsize * ysize;
  cost = ocost + X + 1;
  acc = oacc + 1;
  gradx = ogradx + X;
  grady = ogrady + X;
  done = odone + 1;
  for (int k = -X - 1; k < 0; ++k) cost[k] = 1000.0f;
  for (int k = n; k <= n + X; ++k) cost[k] = 1000.0f;
}

void QvGradGrid::freeBlocks() {
  delete[] ocost;
  delete[] oacc;
  delete[] ogradx;
  delete[] ogrady;
  delete[] odone;
  delete[] wf1;
  delete[] wf2;
  delete[] wf3;
  ocost = oacc = ogradx = ogrady = nullptr;
  odone = nullptr;
  cost = acc = gradx = grady = nullptr;
  done = nullptr;
  wf1 = wf2 = wf3 = w = wp = wshunt = nullptr;
  w_end = wp_end = wshunt_end = 0;
  gridsize = 0;
  gridxsize = 0;
}

// ---------------------------------------------------------------- switches

void QvGradGrid::update() {
  if (qvGradUpdateFn != nullptr) qvGradUpdateFn(this, QvFr::Current());
}

void QvGradGrid::useSonar(bool on) {
  sonarFlag = on;
  update();
}

void QvGradGrid::useLRF(bool on) {
  lrfFlag = on;
  update();
}

void QvGradGrid::UseArtifacts(bool on) {
  useArtifacts = on;
  QvVector window = size;
  SetGradSize(gridres, window);
  update();
}

void QvGradGrid::UseGridMap(QvGrid* map) {
  gridMap = map;
  UseGridMap(true);
  update();
}

bool QvGradGrid::UseGridMap(bool on) {
  useGridMap = on && gridMap != nullptr;
  QvVector window = size;
  SetGradSize(gridres, window);
  return useGridMap;
}

// The planning step walks the list in the robot thread; actions are attached and
// destroyed from script threads, so the list changes under the robot lock.
void QvGradGrid::addNewGoalCallback(ZrFunctor* f, ZrListPos::Pos position) {
  lockRobot();
  if (position == ZrListPos::FIRST) {
    newGoalCBs.push_front(f);
  } else if (position == ZrListPos::LAST) {
    newGoalCBs.push_back(f);
  } else {
    ZrLog::log(0, "QvGradGrid::addNewGoalCallback: invalid position %d", static_cast<int>(position));
  }
  unlockRobot();
}

void QvGradGrid::remNewGoalCallback(ZrFunctor* f) {
  lockRobot();
  newGoalCBs.remove(f);
  unlockRobot();
}

void QvGradGrid::AddToFrame(QvFr* frame) {
  if (qvGradFrameFn != nullptr) qvGradFrameFn(this, frame);
}

// ---------------------------------------------------------------- goal distance

double QvGradGrid::GoalDist() {
  ZrPose p = robotPose();
  return GoalDist(p);
}

double QvGradGrid::GoalDist(ZrPose& p) {
  if (goal.getX() == goal2.getX() && goal.getY() == goal2.getY()) {
    double dx = p.getX() - goal.getX(), dy = p.getY() - goal.getY();
    return std::sqrt(dx * dx + dy * dy);
  }
  ZrPose r = goalTrans.doTransform(ZrPose(p.getX(), p.getY(), 0));
  ZrPose e = goalTrans.doTransform(ZrPose(goal2.getX(), goal2.getY(), 0));
  double rx = r.getX();
  if (e.getX() < 0) {
    if (e.getX() < rx && rx < 0) rx = 0;
  } else if (0 < rx && rx < e.getX()) {
    rx = 0;
  }
  return std::sqrt(rx * rx + r.getY() * r.getY());
}

// ---------------------------------------------------------------- goals

void QvGradGrid::SetGoal(ZrPose& g, bool doit) {
  std::lock_guard<std::mutex> hold(syncMutex);
  syncingSetGoalGoal = ZrPose(g.getX(), g.getY(), 0);
  syncingSetGoalDoit = doit;
  ++goalRequests;
  goalStatus = 4;
  needToDoSyncingSetGoal.store(true, std::memory_order_release);
}

// Writes the status (and doGoal) for the goal the grid holds, unless a newer goal
// request waits: that request's status (4) stands until its own search ends.
bool QvGradGrid::answer(int status, bool active) {
  std::lock_guard<std::mutex> hold(syncMutex);
  if (goalApplied != goalRequests) return false;
  goalStatus = status;
  doGoal = active;
  return true;
}

bool QvGradGrid::answerable() {
  std::lock_guard<std::mutex> hold(syncMutex);
  return goalApplied == goalRequests;
}

void QvGradGrid::failSearch(const std::string& why) {
  if (!answer(3, false)) return;
  progress("*** Failed to find path\n\n");
  // The user who clicked the goal watches the command window, not standard output.
  qvMessage("Failed to find path to (%.0f, %.0f): %s", goal.getX(), goal.getY(), why.c_str());
}

void QvGradGrid::EndRun(int status) {
  doGoal = false;
  answer(status, false);
}

bool QvGradGrid::WaitingToSync() {
  return needToDoSyncingSetSize.load(std::memory_order_acquire) ||
         needToDoSyncingSetGoal.load(std::memory_order_acquire);
}

namespace {
// At least 5000 mm per axis, widened symmetrically.
void widen(QvVector& v) {
  if (v.x2 - v.x1 < 5000) {
    double d = 5000 - (v.x2 - v.x1);
    v.x2 += d / 2;
    v.x1 -= d / 2;
  }
  if (v.y2 - v.y1 < 5000) {
    double d = 5000 - (v.y2 - v.y1);
    v.y2 += d / 2;
    v.y1 -= d / 2;
  }
}
}  // namespace

void QvGradGrid::setGoal(ZrPose g, bool doit) {
  ZrPose r = robotPose();
  QvVector v;
  if (g.getX() < r.getX()) {
    v.x1 = g.getX() - 2000;
    v.x2 = r.getX() + 2000;
  } else {
    v.x1 = r.getX() - 2000;
    v.x2 = g.getX() + 2000;
  }
  if (g.getY() < r.getY()) {
    v.y1 = g.getY() - 2000;
    v.y2 = r.getY() + 2000;
  } else {
    v.y1 = r.getY() - 2000;
    v.y2 = g.getY() + 2000;
  }
  widen(v);
  SetSearchBounds(v);
  goal = g;
  goal2 = g;
  doGoal = false;
  answer(doit ? 4 : 0, false);
  for (ZrFunctor* f : newGoalCBs) f->invoke();
}

void QvGradGrid::SetGoal(QvVector& seg, bool doit) {
  lockRobot();
  ZrPose r = robotPose();
  QvVector v(std::min({r.getX(), seg.x1, seg.x2}) - 2000, std::min({r.getY(), seg.y1, seg.y2}) - 2000,
             std::max({r.getX(), seg.x2, seg.x1}) + 2000, std::max({r.getY(), seg.y2, seg.y1}) + 2000);
  widen(v);
  SetSearchBounds(v);
  goal.setX(seg.x1);
  goal.setY(seg.y1);
  goal2.setX(seg.x2);
  goal2.setY(seg.y2);
  doGoal = false;
  {
    // A goal applied at once is the newest: the status is its own.
    std::lock_guard<std::mutex> hold(syncMutex);
    goalApplied = ++goalRequests;
    goalStatus = doit ? 4 : 0;
  }
  unlockRobot();
}

void QvGradGrid::SetGoalPose(QvVector& seg) {
  goalCoords.setX(seg.x1);
  goalCoords.setY(seg.y1);
  goalCoords.setTh(std::atan2(seg.y1 - seg.y2, seg.x1 - seg.x2) * 57.29577951308232);
  goalTrans.setTransform(goalCoords, ZrPose(0, 0, 0));
}

void QvGradGrid::SetGoal2(ZrPose& p, bool) {
  lockRobot();
  if (firstGoal) {
    goal = p;
    firstGoal = false;
    unlockRobot();
    return;
  }
  firstGoal = true;
  QvVector seg(goal.getX(), goal.getY(), p.getX(), p.getY());
  SetGoalPose(seg);
  SetGoal(seg, true);
  unlockRobot();
}

void QvGradGrid::ResetGoal(ZrPose& g) {
  goal = g;
  goal2 = g;
}

// ---------------------------------------------------------------- planning step

void QvGradGrid::Process() {
  // A request's values and its flag are taken together, so a request made meanwhile
  // stays pending for the next step instead of being applied twice.
  bool sizeRequest = false, goalRequest = false;
  double res = 0;
  QvVector v;
  ZrPose g;
  bool doit = false;
  if (WaitingToSync()) {
    std::lock_guard<std::mutex> hold(syncMutex);
    if (needToDoSyncingSetSize.load(std::memory_order_acquire)) {
      res = syncingSetSizeGridRes;
      v = syncingSetSizeValue;
      needToDoSyncingSetSize.store(false, std::memory_order_release);
      sizeRequest = true;
    }
    if (needToDoSyncingSetGoal.load(std::memory_order_acquire)) {
      g = syncingSetGoalGoal;
      doit = syncingSetGoalDoit;
      needToDoSyncingSetGoal.store(false, std::memory_order_release);
      goalApplied = goalRequests;
      goalRequest = true;
    }
  }
  if (sizeRequest) {
    setGradSize(res, v);
    progress("Setting size in Process()\n");
  }
  if (goalRequest) {
    progress("Setting goal (%.0f, %.0f) in Process()\n", g.getX(), g.getY());
    setGoal(g, doit);
  }
  if (lr0 != nullptr || sd0 != nullptr) {
    int n = gcalcCycleN++;
    // A goal whose window holds no cell (not a number, or refused) cannot be searched;
    // it fails at once instead of staying pending.
    if (goalStatus == 4 && (gridsize == 0 || xsize == 0 || ysize == 0))
      failSearch("its search window holds no cell");
    if (gridsize != 0 && ((doGoal && n >= gcalcCycleNum) || goalStatus == 4)) {
      gcalcCycleN = 0;
      Reset();
      if (done == nullptr || gradx == nullptr || grady == nullptr) {
        progress("Incorrect NULL in QvGradGrid::process.\n");
        return;
      }
      if (lr0 != nullptr && lrfFlag) {
        lr0->lockDevice();
        for (ZrPose* p : *lr0->getCurrentBuffer()) seed(grid_index(p->getX(), p->getY()));
        lr0->unlockDevice();
      }
      if (sd0 != nullptr && sonarFlag) {
        sd0->lockDevice();
        for (ZrPose* p : *sd0->getCumulativeBuffer()) seed(grid_index(p->getX(), p->getY()));
        sd0->unlockDevice();
      }
      Expand(fcost, fdecay);
      AddGoal();
      obcost = false;
      if (firsttrace) trace = 1;
      Propagate(pnum);
      if (firsttrace) trace = 0;
      // A status 4 set by a goal request that came after this step took its requests
      // belongs to that request: the goal searched here is an older one, and its
      // outcome is not written (answer() keeps to that up to the last moment).
      if (goalStatus == 4 && answerable()) {
        progress("Searching...\n");
        if (CheckCompletePath()) {
          if (answer(1, true)) {
            qvMessage("Success finding path");
            progress("Found complete path\n\n");
          }
        } else if (IsMaxSize()) {
          failSearch("no path within the largest search window, " + std::to_string(printable(gradMaxWidth)) +
                     " x " + std::to_string(printable(gradMaxHeight)) + " mm");
        } else {
          progress("Expanding size...%d %d %d %d\n", printable(size.x1), printable(size.y1), printable(size.x2),
                   printable(size.y2));
          QvVector before = size;
          QvVector v(size.x1 - 2000, size.y1 - 2000, size.x2 + 2000, size.y2 + 2000);
          SetSearchBounds(v);
          // Clipped by the cost map, a window may stop growing below the maximum;
          // searching it again would only repeat this step forever.
          if (size.x1 == before.x1 && size.y1 == before.y1 && size.x2 == before.x2 && size.y2 == before.y2)
            failSearch("no path within the map's bounds");
        }
      }
    }
  }
  if (doGoal && gridsize != 0) pathFlag = CalcPathPoint(pathDist, pathPoint);
}

// ---------------------------------------------------------------- synchronous computations

bool QvGradGrid::CalcField(int steps) {
  lockRobot();
  if (gridsize == 0) {
    unlockRobot();
    return pathFlag;
  }
  if (steps < 0) steps = pnum;
  Reset();
  Expand(fcost, fdecay);
  AddGoal();
  Propagate(steps);
  pathFlag = CalcPathPoint(pathDist, pathPoint);
  bool result = pathFlag;
  unlockRobot();
  return result;
}

void QvGradGrid::CalcObs() {
  lockRobot();
  if (gridsize != 0) {
    Reset();
    Expand(fcost, fdecay);
  }
  unlockRobot();
}

void QvGradGrid::DoExpand() {
  lockRobot();
  if (gridsize != 0) {
    setGoal(ZrPose(goal.getX(), goal.getY(), 0), false);
    if (gridsize != 0) Expand(fcost, fdecay);
  }
  unlockRobot();
}
