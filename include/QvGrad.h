// The gradient path planner: QvGradGrid computes an obstacle-distance wave and a goal
// wave over a search window around the robot and its goal, and the actions
// QvGradAction ("Grad Action") and QvGradFinalApproachAction ("Grad Final Approach")
// drive the robot down the resulting gradient. Panel plug-ins reach the planner
// through the globals and hooks declared at the end.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <string>

#include "Qv.h"
#include "ZrAction.h"
#include "ZrActionDesired.h"
#include "ZrFunctor.h"
#include "ZrListPos.h"
#include "ZrPose.h"
#include "ZrRangeDevice.h"
#include "ZrSonarDevice.h"
#include "ZrTransform.h"

class QvGradGrid;
class QvGradGridProbe;

// A panel's builder or updater: (the planner grid, the frame).
typedef void (*QvGradFrameHook)(QvGradGrid*, QvFr*);

class QvGradGrid : public QvCellIndex, public QvDrawable {
 public:
  // res: cell size in millimetres; bounds: stored as the size request's bounds only,
  // the search window is first laid by the first goal. Registers the planning step
  // with the robot as the sensor-interpretation task "Gradient uTask" (position 100).
  QvGradGrid(double res, QvVector* bounds);
  ~QvGradGrid() override;
  QvGradGrid(const QvGradGrid&) = delete;
  QvGradGrid& operator=(const QvGradGrid&) = delete;

  // Size request, applied by the next planning step.
  void SetGradSize(double res, QvVector& bounds);
  // Distance to the goal point, or to the goal segment, in millimetres.
  double GoalDist();
  double GoalDist(ZrPose& p);
  void SetMaxBounds(double width, double height);
  void SetSearchBounds(QvVector& bounds);
  bool IsMaxSize();
  void useSonar(bool on);
  void useLRF(bool on);
  void UseArtifacts(bool on);
  void UseGridMap(QvGrid* map);
  bool UseGridMap(bool on);
  // position: ZrListPos::FIRST or ZrListPos::LAST.
  void addNewGoalCallback(ZrFunctor* f, ZrListPos::Pos position);
  void remNewGoalCallback(ZrFunctor* f);
  // Hands the grid to the panel's builder hook, when one is set.
  void AddToFrame(QvFr* frame);

  // Goals. A goal request is recorded (status 4 at once) and applied by the next
  // planning step; doit asks for a search.
  void SetGoal(ZrPose& goal, bool doit);
  // Applies a segment goal (x1, y1)-(x2, y2) at once.
  void SetGoal(QvVector& segment, bool doit);
  // A segment goal in two calls: the first end, then the second, which searches.
  void SetGoal2(ZrPose& end, bool flag);
  bool WaitingToSync();
  // Sets the goal point only: no window, status or callbacks.
  void ResetGoal(ZrPose& goal);
  // Full computation now, without sensor readings; steps < 0: pnum. Returns pathFlag.
  bool CalcField(int steps);
  // Obstacle wave and traversability only.
  void CalcObs();
  // A new window around robot and goal (status 0), then the obstacle expansion on the
  // fields as they stand.
  void DoExpand();

  // Gradient, look-ahead point and path checks.
  double GradValX(double x, double y);
  double GradValY(double x, double y);
  bool CalcPathPoint(double dist, ZrPose& out);
  bool CalcPathPoint(double dist, ZrPose& start, ZrPose& out);
  // How a descent down the gradient ended.
  enum DescentEnd {
    DESCENT_FAR,    // went farther than the distance asked for
    DESCENT_STALL,  // no gradient at the point reached
    DESCENT_GOAL,   // reached the goal's own cell (or started in it)
    DESCENT_OUT,    // left the window (or started outside it, or the goal is outside)
    DESCENT_LIMIT   // used up its steps
  };
  // CalcPathPoint's search, telling how it ended; out is set as CalcPathPoint sets it.
  DescentEnd FindPathPoint(double dist, ZrPose& start, ZrPose& out);
  bool CheckCompletePath();
  // Fills the list with the descent from the robot, the last point first. The list
  // owns its poses: those it held before are deleted, the new ones are the caller's.
  void BuildPath(std::list<ZrPose*>* path);
  void draw(QvWin* win) override;
  // Ends the run towards the goal (an action's verdict): doGoal false and, unless a
  // newer goal request waits, goalStatus = status.
  void EndRun(int status);

  double fcost;   // keep-out distance, cells
  double fdecay;  // decay distance beyond it, cells
  ZrPose goal;
  ZrPose goal2;
  ZrPose goalCoords;
  ZrTransform goalTrans;
  bool doGoal;     // a path was found and is being followed
  int goalStatus;  // 0 idle, 1 following, 2 reached, 3 failed, 4 search pending
  bool lrfFlag;
  bool sonarFlag;
  bool displayGrad;
  bool displayAcc;
  bool displayGoal;
  bool displayPath;
  int gcalcCycleNum;  // recompute every gcalcCycleNum + 1 planning steps while following
  bool useStraightLine;
  bool pathFlag;
  double pathDist;
  bool useArtifacts;
  bool useGridMap;
  ZrRangeDevice* lr0;
  ZrSonarDevice* sd0;
  int pnum;           // goal-wave steps per computation
  void* grad_params;  // a panel's parameter window; not used by the grid
  float* acc;         // traversability per cell, 0 blocked to 1 free
  float* oacc;

 protected:
  // The planning step, run by the robot thread once per cycle.
  void Process();
  void Reset();
  virtual void AddGoal();
  void AddGoalPoint(double x, double y);
  bool CheckCompletePathStraight();

  std::list<ZrFunctor*> newGoalCBs;

 private:
  friend class QvGradGridProbe;  // white-box tests of the wavefront state

  void setGradSize(double res, QvVector& v);
  void setGoal(ZrPose goal, bool doit);
  void SetGoalPose(QvVector& segment);
  void update();
  void Expand(double keepout, double decay);
  int Propagate(int steps);
  void CalcCost(int k);
  void Gradient();
  void Grad(int k);
  void seed(int k);
  void gradOf(int k);
  bool layWindow(const QvVector& bounds, int res);
  bool allocBlocks(size_t cells, int columns);
  void pointBlocks();
  int descentLimit() const;
  template <class Step>
  DescentEnd descend(double& x, double& y, Step step);
  bool answer(int status, bool active);
  bool answerable();
  // Ends the search for the current goal as failed (status 3) and tells the user why,
  // unless a newer goal request owns the status by now.
  void failSearch(const std::string& why);
  void freeBlocks();
  // Stands in for the robot lock while a computation runs outside the robot thread.
  void lockRobot();
  void unlockRobot();

  double gradMaxWidth;
  double gradMaxHeight;
  QvGrid* costGrid;
  float* cost;  // obstacle distance, then goal cost
  float* ocost;
  float* gradx;
  float* ogradx;
  float* grady;
  float* ogrady;
  int gridsize;   // cells the blocks hold; 0: none yet
  int gridxsize;  // columns the blocks' guard rows hold
  ZrPose pathPoint;
  bool firstGoal;
  int gcalcCycleN;
  QvGrid* gridMap;
  bool* done;
  bool* odone;
  // Storage of the three wavefront queues, gridsize cells each, allocated with the
  // blocks: a cell is queued at most once in the next and the deferred queue together
  // (done), and the current wave was one of them, so no queue can fill up.
  int* wf1;
  int* wf2;
  int* wf3;
  int* wp;
  int* w;
  int* wshunt;
  int w_end;
  int wp_end;
  int wshunt_end;
  bool obcost;
  float thresh;
  float inc_thresh;
  QvVector syncingSetSizeValue;
  double syncingSetSizeGridRes;
  std::atomic<bool> needToDoSyncingSetSize;  // written last by the requester, read first
  ZrPose syncingSetGoalGoal;
  bool syncingSetGoalDoit;
  std::atomic<bool> needToDoSyncingSetGoal;  // written last by the requester, read first
  // Goal requests and goals applied at once, counted; goalApplied is the count when the
  // goal the grid holds was applied. A status is written for that goal only while no
  // newer request waits (goalRequests == goalApplied), so an older search never
  // overwrites the status of a newer request.
  unsigned goalRequests;
  unsigned goalApplied;
  std::mutex syncMutex;  // keeps a request's values whole, and the counts with the status
  ZrFunctorC<QvGradGrid>* processCB;
};

// Follows the gradient path: steers at a look-ahead point, slows for turns ahead and
// near the goal, and backs up when the disc it needs for turning is blocked.
class QvGradAction : public ZrAction {
 public:
  QvGradAction(int vTop, int vMid, int vBack, int tRadius, int cBack);
  ~QvGradAction() override;

  ZrActionDesired* fire(ZrActionDesired currentDesired) override;
  virtual void SetSpeed(double top, double mid, double back);
  virtual void SetAcc(double a);
  virtual void SetGrid(QvGradGrid* g);
  virtual int getTurnRadius();
  virtual void setTurnRadius(int r);
  virtual int getCanBack();
  virtual void setCanBack(int c);
  virtual void newGoal();

  double nearGoal;  // mm; the speed is velMid within it
  double doneGoal;  // mm; the goal counts as reached within it

 protected:
  // radius in millimetres, any value: rounded as ZrMath::roundInt would, in doubles.
  bool isRadiusClear(double radius);
  double CurveSpeed(ZrPose& begin, ZrPose& end);
  double MaxSpeed(double headingError);

  ZrActionDesired myDesired;
  ZrFunctorC<QvGradAction> newGoalCB;
  double velBack;
  double turnRadius;
  ZrPose lastBacked;
  bool backing;
  int canBack;  // 0 never, 1 when needed, 2 always
  double velSlow;
  double velMid;
  double velTop;
  double lowAngle;
  double highAngle;
  QvGradGrid* grad;
  ZrPose pathPoint;
  double pathDist;
  bool pathFlag;
  double robotAcc;
  int safeDegrees;
  double clearDist;

 private:
  // Wall contact while following: the robot reports stalled wheels when its bumpers
  // hold it. It backs away (forward when the contact came while backing) for
  // escapeDist, then follows the path again; the third contact of one run ends it.
  static constexpr double escapeDist = 300;
  static constexpr int escapeCycles = 60;  // the simulator holds a bumped robot 2 s
  static constexpr int maxContacts = 3;
  bool contactStep(double& speed);
  bool stalled;      // the last cycle saw the wheels stalled
  int contacts;      // contacts in this run
  int escaping;      // cycles left backing away from a contact; 0 when not
  double escapeVel;  // mm/s, the speed away from it
  ZrPose escapeFrom;
  double lastSpeed;  // mm/s asked for in the last cycle

  friend class QvGradGridProbe;
};

// Drives straight at the goal point, turning in place first.
class QvGradFinalApproachAction : public ZrAction {
 public:
  QvGradFinalApproachAction(int doneDist, int speed);
  ~QvGradFinalApproachAction() override;

  ZrActionDesired* fire(ZrActionDesired currentDesired) override;
  virtual void SetSpeed(int s);
  virtual int GetSpeed();
  virtual void SetDoneDist(int d);
  virtual int GetDoneDist();
  virtual void SetGrid(QvGradGrid* g);
  virtual void newGoal();

 protected:
  ZrActionDesired myDesired;
  ZrFunctorC<QvGradFinalApproachAction> myNewGoalCB;
  int myDoneDist;
  int mySpeed;  // negative: backwards
  QvGradGrid* grad;
};

// Globals of the planner plug-in.
extern QvGradGrid* my_grad;
extern QvGradAction* theGradAction;
extern QvGradFinalApproachAction* theGradFinalApproachAction;
extern QvGradFrameHook qvGradFrameFn;   // a panel's builder
extern QvGradFrameHook qvGradUpdateFn;  // a panel's updater
extern bool qvInternalGradInitted;
extern int firsttrace;
extern int trace;
extern float cos_arr[1024];
// Fills cos_arr: cos(atan2(i, 1024)) for i = 0 to 1023.
void qvGradFillCosTable();

// Script functions, also callable directly.
void qvGradInit();
void qvGradInitRes(int res, int turnRadius);
void qvGradSetMap(QvGrid* map);
void qvGradUseMap(int flag);
void qvGradUseArtifacts(int flag);
void qvGradUseSonar(int flag);
void qvGradUseLaser(int flag);
void qvGradSetTurnRadius(int radius);
int qvGradGetTurnRadius();
void qvGradSetCanBack(int mode);
int qvGradGetCanBack();
void qvGradObsParams(int keepout, int decay);
void qvGradSetGoal(float x, float y);
void qvGradDoGoal(int flag);
void qvGradStop();
int qvGradStatus();
int qvGradIsActive();
void qvGradSetSpeed(int top, int mid, int back);
void qvGradSetDone(int close, int done);
void qvGradSetAcc(int acc);
void qvGradSetPnum(int steps);
void qvGradSetMax(int width, int height);
void qvGradUseFinalApproach(int flag);
void qvGradSetFinalApproachSpeed(int speed);
int qvGradGetFinalApproachSpeed();
int check_complete();
void do_reset();
void qvInternalGradVelmoraLoadInit();
QvGrid* test_grid(QvArtifactList* list);
