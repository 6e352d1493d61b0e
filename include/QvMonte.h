// Monte Carlo localization: a cloud of weighted pose hypotheses of the robot on the
// current map, moved with the odometry and weighed against the sonars (QvSonarSamples).
// The set is also the occupancy grid of the map and a drawable of the graphics window.
#pragma once

#include <atomic>
#include <memory>

#include "QvGrid.h"
#include "QvVector.h"
#include "ZrFunctor.h"
#include "ZrPose.h"
#include "ZrThread.h"

#define QV_MONTE_API __attribute__((visibility("default")))

class QvFr;
class QvTime;
class QvWin;
class ZrRobot;
struct SonarMount;

// One sample: a pose and its (unnormalised) weight.
class QV_MONTE_API QvPoseP : public ZrPose {
 public:
  QvPoseP() : ZrPose(0, 0, 0), prob(0) {}
  ~QvPoseP() override {}

  double prob;  // set by every operation that fills samples
};

// Motion error model: standard deviations of the travelled distance per millimetre,
// of the turn per radian turned, and of the heading change (radians) per millimetre.
class QV_MONTE_API QvErrParams {
 public:
  QvErrParams() : range(0), angle(0), drift(0) {}
  QvErrParams(double r, double a, double d) : range(r), angle(a), drift(d) {}

  double range;
  double angle;
  double drift;
};

class QvSamples;
// Hook of the localization panel: called with the sample set and a frame.
typedef void (*QvSampleFrameFunc)(QvSamples*, QvFr*);

// The general sample set: fills, jitter, motion model, resampling, best pose, the
// update cycle (robot user task "MC localize" plus a worker thread) and drawing.
class QV_MONTE_API QvSamples : public QvGrid {
 public:
  QvSamples(int n, const QvVector& bounds);
  ~QvSamples() override;
  QvSamples(const QvSamples&) = delete;
  QvSamples& operator=(const QvSamples&) = delete;

  // --- Virtual operations.
  void draw(QvWin* win) override;
  // Gain as a percentage 0 to 100; false (nothing changed) outside.
  virtual bool Gain(int p);
  virtual bool SetGain(int p);
  virtual void PostProbInit() {}
  virtual void PostProb(QvPoseP* samples, int n) {
    (void)samples;
    (void)n;
  }
  virtual void DoMapUpdate() {}

  // --- Construction and filling. SetNum, SetUniform, SetGauss and InitUpdate take the
  // robot lock and let a running update end before they touch the arrays; they never
  // call the panel's updater while holding it. draw expects the robot lock held.
  // Reallocates the arrays for n samples (all zero poses until the next fill); a
  // count below 1 is refused with a message. maxsamples becomes n, and minsamples is
  // kept within min(100, n) .. n.
  void SetNum(int n);
  void SetUniform(double cx, double cy, double w, double h);
  void SetUniform();
  // th, angle and sth in degrees; sx and sy along axes turned by angle.
  void SetGauss(double x, double y, double th, double angle, double sx, double sy, double sth);
  void SmearSamples(double dxy, double dth);
  void InitUpdate();
  void Globalize() { reset_flag = true; }
  void ResetAsyncTask();
  void KillAsyncTask() {}
  void MoveError(const QvErrParams& e) { err = e; }

  // --- Update cycle.
  void Process();        // the robot user task, once per robot cycle
  void Update(bool init);  // one whole update: move, weigh, resample, best pose
  // d in mm, dth and a in radians; samples are kept within the bounds, if they have
  // an area (a set made without a map has none).
  void Move(double d, double dth, double a);
  void Resample();
  void Best(int n);

  // --- Settings.
  int GetNum() const { return ns; }
  int CurrentSamples() const { return ns; }
  int Gain() const { return static_cast<int>(gain * 100.01); }
  int GetGain() const { return Gain(); }
  bool MaxProb(int p);
  bool SetMaxProb(int p) { return MaxProb(p); }
  int MaxProb() const { return static_cast<int>(maxprob * 100.01); }
  int GetMaxProb() const { return MaxProb(); }
  bool MinProb(int p);
  bool SetMinProb(int p) { return MinProb(p); }
  int MinProb() const { return static_cast<int>(minprob * 100.01); }
  int GetMinProb() const { return MinProb(); }
  bool MaxSamples(int n);
  bool GetMaxSamples(int n) { return MaxSamples(n); }
  int MaxSamples() const { return maxsamples; }
  int GetMaxSamples() const { return maxsamples; }
  bool MinSamples(int n);
  bool SetMinSamples(int n) { return MinSamples(n); }
  int MinSamples() const { return minsamples; }
  int GetMinSamples() const { return minsamples; }
  void ProbCalcCycles(int n) { prob_calc_cycles = n; }
  void SetProbCalcCycles(int n) { prob_calc_cycles = n; }
  int ProbCalcCycles() const { return prob_calc_cycles; }
  int GetProbCalcCycles() const { return prob_calc_cycles; }
  int NumLocalizations() const { return numLocalizations; }
  void DisplaySamples(bool f);
  void DisplayBest(bool f);
  void DisplayGrid(bool f);
  void UpdateFlag(bool f);
  void UpdatePoseFlag(bool f);
  void UpdateMapFlag(bool f) { updateMapFlag = f; }
  void SetMoveDs(int v);
  void SetMoveDa(int v);
  void SetMoveTime(int v);
  void updateGUI();
  void AddToFrame(QvFr* frame);

  // --- Public fields (the panel reads and writes some of them directly).
  QvPoseP* Samples;  // the first ns are the set in use
  int ns;            // samples in use
  int ns_max;        // capacity of the arrays
  ZrPose* best;      // best pose of the last update, null until one
  bool displaySamples;
  bool displayBest;
  void* monte_params;  // the panel's parameter window, only stored here
  bool updateFlag;     // the robot's motion triggers updates
  bool updatePoseFlag;  // each finished update corrects the robot's pose
  bool printDuringUpdates;
  bool updateMapFlag;
  int move_ds;    // mm travelled that trigger an update
  int move_da;    // degrees turned that trigger an update
  int move_time;  // idle robot cycles that trigger one update (0: off)
  int new_update;  // finished updates since InitUpdate
  ZrPose rpos;     // reference encoder pose
  QvErrParams err;

 private:
  // The odometry session rpos belongs to, and the encoder pose the user task saw
  // last: a reconnection restarts the odometry, and the motion since rpos is then
  // carried over into the new session instead of taken as one long jump.
  unsigned long rposSession;
  ZrPose lastEncoder;
  void followOdometrySession(ZrRobot* robot);
  QvPoseP* resampled;  // resampling draws into it, then swaps it with Samples
  double* probs;       // cumulative weights
  QvTime* tt;          // times the weighting
  ZrFunctorC<QvSamples>* taskFn;  // callback of the user task, kept by the robot
  void allocate(int n);
  void release();

 protected:
  bool reset_flag;
  int prob_calc_cycles;
  int state;  // 0 no update running, 1 an update running
  double gain;
  int numLocalizations;
  std::atomic<bool> stop_prob_calc;  // the robot thread asks the worker to stop weighting
  int minsamples;
  int maxsamples;
  double minprob;
  double maxprob;
  ZrRecurrentTask* utask;  // the update worker
  double move_d;    // mm of the motion handed to the running update
  double move_dth;  // radians
  double move_a;    // radians, direction of travel relative to the reference heading
};

// The sample set weighed against the robot's sonars on the wall-segment map.
class QV_MONTE_API QvSonarSamples : public QvSamples {
 public:
  QvSonarSamples(int n, const QvVector& bounds);
  ~QvSonarSamples() override;

  using QvSamples::Gain;
  // Also rebuilds the sonar probability table.
  bool Gain(int p) override;
  void PostProbInit() override;
  void PostProb(QvPoseP* samples, int n) override;

 private:
  int sonarRange[32];  // sonar ranges read when an update starts
  // Where each sonar looked from when its reading came, in the frame of the robot when
  // the update starts: the ring reports two sonars a cycle, so a reading is up to a
  // round of the ring old, and the robot has moved on since.
  std::unique_ptr<SonarMount[]> sonarMount;
  int start_sonar;  // first sonar of the next group of 8
};

// The update worker: runs one Update of its set per go().
class QV_MONTE_API QvUpdateSampleTask : public ZrRecurrentTask {
 public:
  explicit QvUpdateSampleTask(QvSamples* s) : samples(s) {}
  ~QvUpdateSampleTask() override;
  void task() override;

 private:
  QvSamples* samples;
};

// The panel's builder and updater, empty until the panel plug-in fills them.
extern QV_MONTE_API QvSampleFrameFunc qvSampleFrameFn;
extern QV_MONTE_API QvSampleFrameFunc qvSampleUpdateFn;
// The one sample set, made by the first mcSonarInit or mcSonarInitRes.
extern QV_MONTE_API QvSamples* montePs;
extern QV_MONTE_API bool qvInternalLocInitted;

// Rebuilds the localization's wall-segment map from the current map.
QV_MONTE_API void qvSetupWallBuckets();
// Expected range (mm) and incidence angle (degrees) of sonar snum at pose (x, y, th)
// in map coordinates, heading in degrees.
QV_MONTE_API void qvGetNearestWall(float x, float y, float th, int snum, float* d, float* a);
QV_MONTE_API void qvInternalLocVelmoraLoadInit();
extern "C" QV_MONTE_API void qvLoadInit();
