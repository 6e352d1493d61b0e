/*
 * Runs Monte Carlo localization: a set of weighted pose samples is moved with odometry, weighed
 * against sonar readings and resampled, and the result corrects the robot's pose. Process runs
 * each robot cycle as a two-state machine. In state 0 it waits until the encoder pose has moved or
 * turned far enough from rpos, or enough cycles pass, then snapshots the sonars with PostProbInit
 * and starts the worker. The worker runs Update on its own thread: Move, PostProb, Resample and
 * Best, in that order. In state 1 Process polls the worker, then smears the samples and moves the
 * robot to the best pose; SetNum, SetUniform, SetGauss and InitUpdate take the robot lock and
 * reset the worker before touching shared state.
 */
#include "QvMonte.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Qv.h"
#include "QvFr.h"
#include "QvKestrin.h"
#include "QvTime.h"
#include "QvWin.h"
#include "beam.h"
#include "monte_internal.h"
#include "sdist.h"
#include "sonar.h"

// Hooks for a panel; while they are null, AddToFrame and updateGUI do nothing.
QvSampleFrameFunc qvSampleFrameFn = nullptr;
QvSampleFrameFunc qvSampleUpdateFn = nullptr;

static const double kDegToRad = 0.017453292519943295;
static const double kRadToDeg = 57.29577951308232;

namespace {

// Holds the robot lock for a scope: operations that rewrite the sample arrays take it
// so that they never overlap a robot cycle (the user task) or a redraw.
class RobotHold {
 public:
  // With no robot, no lock is taken and the destructor has nothing to release.
  RobotHold() : robot_(Qv::robot()) {
    if (robot_ != nullptr) robot_->lock();
  }
  ~RobotHold() {
    if (robot_ != nullptr) robot_->unlock();
  }
  RobotHold(const RobotHold&) = delete;
  RobotHold& operator=(const RobotHold&) = delete;

 private:
  ZrRobot* robot_;
};

// State of the user task (the system has one sample set).
ZrPose rwstartpos(0, 0, 0);
// Cycles left before stop_prob_calc is raised, so a slow weighing is cut short. For no_move, with
// move_time 50, an update fires after 50 cycles without one; done_move then holds no_move at 0, so
// the next timed update waits until an update triggered by motion clears done_move.
int calc_cycles = 0;
int no_move = 0;
bool done_move = false;

ZrPose encoderPose() {
  ZrRobot* robot = Qv::robot();
  return robot != nullptr ? robot->getEncoderPose() : ZrPose(0, 0, 0);
}

}  // namespace

// Polar Box-Muller: each accepted pair yields two standard normal deviates. The second is cached
// unscaled and scaled by the mean and sd of the next call, so the two calls may use different
// parameters.
double NormRand48(double mean, double sd) {
  static bool cached = false;
  static double deviate = 0;
  if (cached) {
    cached = false;
    return mean + sd * deviate;
  }
  double a = 0, b = 0, s = 0;
  // Rejection: about 1.27 tries on average; a pair at the very centre is rejected too,
  // since it has no direction.
  for (int tries = 0; tries < 1000; ++tries) {
    a = 2 * drand48() - 1;
    b = 2 * drand48() - 1;
    s = a * a + b * b;
    if (s < 1 && s > 0) break;
  }
  // After 1000 rejected pairs the mean itself is returned and nothing is cached.
  if (!(s < 1 && s > 0)) return mean;
  double f = std::sqrt(-2 * std::log(s) / s);
  deviate = b * f;
  cached = true;
  return mean + sd * a * f;
}

// Clamps the robot's sonar count into 0 .. MONTE_MAX_SONARS; a negative count gives 0.
int monte_sonar_count(int robotSonars) {
  if (robotSonars < 0) return 0;
  return robotSonars > MONTE_MAX_SONARS ? MONTE_MAX_SONARS : robotSonars;
}

// Returns the first sonar of the group and sets *end one past its last. A start at or past n wraps
// to 0, so if the group size were 4 and n were 10, start 8 gives 8..10 and the next start, 12,
// gives 0..4.
int monte_sonar_group(int start, int n, int* end) {
  if (start < 0 || start >= n) start = 0;
  int e = start + MONTE_SONAR_GROUP;
  *end = e < n ? e : n;
  return start;
}

// ---------------------------------------------------------------- QvSamples

QvSamples::QvSamples(int n, const QvVector& bounds)
    : Samples(nullptr),
      ns(0),
      ns_max(0),
      best(nullptr),
      displaySamples(true),
      displayBest(true),
      monte_params(nullptr),
      updateFlag(false),
      updatePoseFlag(true),
      printDuringUpdates(true),
      updateMapFlag(false),
      move_ds(1000),
      move_da(20),
      move_time(0),
      new_update(0),
      rpos(0, 0, 0),
      err(),
      rposSession(0),
      lastEncoder(0, 0, 0),
      resampled(nullptr),
      probs(nullptr),
      tt(nullptr),
      taskFn(nullptr),
      reset_flag(false),
      prob_calc_cycles(5),
      state(0),
      gain(0),
      numLocalizations(0),
      stop_prob_calc(false),
      minsamples(2000),
      maxsamples(0),
      minprob(0),
      maxprob(0.8),
      utask(nullptr),
      move_d(0),
      move_dth(0),
      move_a(0) {
  if (n < 1) {
    qvMessage("Sample count %d refused: the set needs at least one sample; 1 used", n);
    n = 1;
  } else if (n > MONTE_MAX_SAMPLES) {
    qvMessage("Sample count %d refused: the set holds at most %d samples; %d used", n, MONTE_MAX_SAMPLES,
              MONTE_MAX_SAMPLES);
    n = MONTE_MAX_SAMPLES;
  }
  // The capacity ns_max, the live count ns and the fill count maxsamples all start at n.
  allocate(n);
  ns = ns_max = maxsamples = n;
  setSize(bounds);
  gridsmear = 0;
  // utask is still null here, so InitUpdate's reset of the worker does nothing.
  InitUpdate();
  tt = new QvTime;
  taskFn = new ZrFunctorC<QvSamples>(this, &QvSamples::Process);
  ZrRobot* robot = Qv::robot();
  // The robot calls Process through taskFn each cycle; Process returns at once until utask exists.
  if (robot != nullptr) robot->addUserTask("MC localize", 10, taskFn, nullptr);
  utask = new QvUpdateSampleTask(this);
}

QvSamples::~QvSamples() {
  {
    // The robot keeps the callback (it cannot take a user task back); emptied, it
    // calls nothing once this set is gone.
    RobotHold hold;
    // Done under the robot lock so that no cycle is inside Process while the target is cleared.
    taskFn->setThis(static_cast<QvSamples*>(nullptr));
  }
  // The worker goes before the arrays are freed, since its thread runs Update on them.
  delete utask;
  release();
  delete best;
  delete tt;
}

void QvSamples::allocate(int n) {
  // All three arrays hold n entries; ns_max records n as the capacity that Resample and MaxSamples
  // clamp to.
  Samples = new QvPoseP[n];
  resampled = new QvPoseP[n];
  probs = new double[n];
}

void QvSamples::release() {
  delete[] Samples;
  delete[] resampled;
  delete[] probs;
  // Nulled so that a second release deletes nothing twice.
  Samples = resampled = nullptr;
  probs = nullptr;
}

void QvSamples::ResetAsyncTask() {
  if (utask != nullptr) utask->reset();
}

void QvSamples::SetNum(int n) {
  if (n < 1 || n > MONTE_MAX_SAMPLES) {
    if (n < 1)
      qvMessage("Sample count %d refused: the set needs at least one sample", n);
    else
      qvMessage("Sample count %d refused: the set holds at most %d samples", n, MONTE_MAX_SAMPLES);
    // The panel's slider goes back to the count kept.
    updateGUI();
    return;
  }
  {
    // The worker is reset before the arrays it writes are freed and replaced.
    RobotHold hold;
    ResetAsyncTask();
    release();
    allocate(n);
    ns = ns_max = n;
    // The fills write maxsamples samples: it follows the new capacity, and
    // minsamples stays within it. A count cut below the floor of 100 by a small set
    // goes back up to the floor (or the whole set) when the set grows again.
    if (!MaxSamples(n)) maxsamples = n;
    // Example: with maxsamples 5000 and minsamples 2000, SetNum(50) fails MaxSamples, so
    // maxsamples becomes 50 and minsamples drops to 50. A later SetNum(5000) gives maxsamples 5000
    // and lifts minsamples from 50 to the floor of 100.
    int lowest = maxsamples < 100 ? maxsamples : 100;
    if (minsamples > maxsamples) minsamples = maxsamples;
    if (minsamples < lowest) minsamples = lowest;
    MinSamples(minsamples);
  }
  updateGUI();
}

void QvSamples::SetUniform(double cx, double cy, double w, double h) {
  RobotHold hold;
  ResetAsyncTask();
  double x0 = cx - 0.5 * w, y0 = cy - 0.5 * h;
  // The weight uses ns while the loop fills maxsamples samples; Process sets ns to maxsamples
  // before calling this. Headings fall in 0..360 degrees.
  double weight = 1.0 / ns;
  for (int i = 0; i < maxsamples; ++i) {
    QvPoseP& s = Samples[i];
    s.setX(x0 + w * drand48());
    s.setY(y0 + h * drand48());
    s.setTh(360 * drand48());
    s.prob = weight;
  }
  ++numLocalizations;
}

void QvSamples::SetUniform() {
  // Spreads the samples over the whole bounding box.
  SetUniform((size.x1 + size.x2) / 2, (size.y1 + size.y2) / 2, size.x2 - size.x1, size.y2 - size.y1);
}

void QvSamples::SetGauss(double x, double y, double th, double angle, double sx, double sy, double sth) {
  RobotHold hold;
  ResetAsyncTask();
  th *= kDegToRad;
  angle *= kDegToRad;
  sth *= kDegToRad;
  // The angle rotates the x and y spreads: with angle 90, sx 100 and sy 0, the samples spread
  // along y.
  double s = std::sin(angle), c = std::cos(angle);
  for (int i = 0; i < maxsamples; ++i) {
    double dx = NormRand48(0, sx);
    double dy = NormRand48(0, sy);
    QvPoseP& p = Samples[i];
    p.setX(x + dx * c - dy * s);
    p.setY(y + dy * c + dx * s);
    // The heading is drawn in radians and stored in degrees.
    p.setTh(NormRand48(th, sth) * kRadToDeg);
    p.prob = 1.0 / ns;
  }
  ++numLocalizations;
}

// Adds uniform jitter in -dxy/2 .. dxy/2 to x and y and -dth/2 .. dth/2 to the heading, which
// fixAngle wraps.
void QvSamples::SmearSamples(double dxy, double dth) {
  for (int i = 0; i < ns; ++i) {
    QvPoseP& p = Samples[i];
    p.setX(p.getX() + drand48() * dxy - dxy / 2);
    p.setY(p.getY() + drand48() * dxy - dxy / 2);
    p.setTh(ZrMath::fixAngle(p.getTh() + drand48() * dth - dth / 2));
  }
}

void QvSamples::InitUpdate() {
  RobotHold hold;
  // The worker first, so that it no longer writes the best pose dropped here.
  ResetAsyncTask();
  // Motion is measured from rpos; lastEncoder and the session let followOdometrySession carry it
  // across a reconnection.
  rpos = encoderPose();
  lastEncoder = rpos;
  if (Qv::robot() != nullptr) rposSession = Qv::robot()->getOdometrySession();
  new_update = 0;
  // Dropping best keeps Process from moving the robot to a pose from before the reset.
  delete best;
  best = nullptr;
}

void QvSamples::draw(QvWin* win) {
  // One look at the array: a resampling that swaps it meanwhile leaves the previous
  // one allocated.
  QvPoseP* s = Samples;
  int n = ns;
  if (displaySamples) {
    win->PenColor(1);
    // Only the first tenth of the samples is plotted.
    for (int i = 0; i < n / 10; ++i) win->Point(s[i].getX(), s[i].getY());
    win->PenColor(0);
  }
  QvGrid::draw(win);
  if (displayBest && best != nullptr) {
    ZrPose p = *best;
    win->PenColor(2);
    // An arrow of length 1000 along the best heading, with two strokes for its head.
    win->Vector(0, 0, 1000, 0, &p);
    win->Vector(800, 100, 1000, 0, &p);
    win->Vector(800, -100, 1000, 0, &p);
    win->PenColor(0);
  }
}

bool QvSamples::Gain(int p) {
  // Takes a percentage and stores a fraction; this version only records it and refreshes the
  // panel.
  if (p < 0 || p > 100) return false;
  gain = p * 0.01;
  updateGUI();
  return true;
}

bool QvSamples::SetGain(int p) { return Gain(p); }

bool QvSamples::MaxProb(int p) {
  if (p < 0 || p > 100) return false;
  maxprob = p * 0.01;
  return true;
}

bool QvSamples::MinProb(int p) {
  if (p < 0 || p > 100) return false;
  minprob = p * 0.01;
  return true;
}

bool QvSamples::MaxSamples(int n) {
  // Refused below minsamples; a value above the capacity is cut to ns_max and still accepted.
  if (n < minsamples) return false;
  maxsamples = n < ns_max ? n : ns_max;
  return true;
}

bool QvSamples::MinSamples(int n) {
  // Accepts only 100 .. maxsamples.
  if (n < 100 || n > maxsamples) return false;
  minsamples = n;
  return true;
}

void QvSamples::DisplaySamples(bool f) {
  displaySamples = f;
  updateGUI();
}

void QvSamples::DisplayBest(bool f) {
  displayBest = f;
  updateGUI();
}

void QvSamples::DisplayGrid(bool f) {
  displayGrid = f;
  updateGUI();
}

void QvSamples::UpdateFlag(bool f) {
  updateFlag = f;
  updateGUI();
}

void QvSamples::UpdatePoseFlag(bool f) {
  updatePoseFlag = f;
  updateGUI();
}

void QvSamples::SetMoveDs(int v) {
  move_ds = v;
  updateGUI();
}

void QvSamples::SetMoveDa(int v) {
  move_da = v;
  updateGUI();
}

void QvSamples::SetMoveTime(int v) {
  move_time = v;
  updateGUI();
}

void QvSamples::updateGUI() {
  if (qvSampleUpdateFn != nullptr) qvSampleUpdateFn(this, QvFr::Current());
}

void QvSamples::AddToFrame(QvFr* frame) {
  if (qvSampleFrameFn != nullptr) qvSampleFrameFn(this, frame);
}

// ---------------------------------------------------------------- update cycle

// A new odometry session (a reconnection) starts the encoder pose afresh. The motion
// made since rpos in the old session, up to its last encoder pose, is kept: rpos moves
// into the new session so that the new encoder pose lies where the old one ended.
void QvSamples::followOdometrySession(ZrRobot* robot) {
  ZrPose e = robot->getEncoderPose();
  unsigned long session = robot->getOdometrySession();
  if (session != rposSession) {
    double th0 = ZrMath::degToRad(rpos.getTh());
    double ddx = lastEncoder.getX() - rpos.getX(), ddy = lastEncoder.getY() - rpos.getY();
    // The pending motion in the frame of rpos.
    double fx = std::cos(th0) * ddx + std::sin(th0) * ddy;
    double fy = -std::sin(th0) * ddx + std::cos(th0) * ddy;
    // Example: rpos (0, 0, 0) and last old encoder pose (100, 0, 0), new encoder pose (0, 0, 90).
    // Then fx is 100 and th1 is 90, and rpos becomes (0, -100, 90), from which the new pose lies
    // 100 ahead as before.
    double dth = ZrMath::subAngle(lastEncoder.getTh(), rpos.getTh());
    double th1 = ZrMath::subAngle(e.getTh(), dth);
    double r1 = ZrMath::degToRad(th1);
    rpos.setPose(e.getX() - (std::cos(r1) * fx - std::sin(r1) * fy),
                 e.getY() - (std::sin(r1) * fx + std::cos(r1) * fy), th1);
    rposSession = session;
  }
  lastEncoder = e;
}

void QvSamples::Process() {
  if (utask == nullptr) return;
  ZrRobot* robot = Qv::robot();
  if (robot == nullptr) return;
  followOdometrySession(robot);
  // State 0 waits for enough motion; state 1 waits for the worker started here.
  if (state == 0) {
    if (reset_flag) {
      InitUpdate();
      ns = maxsamples;
      // ns is set first because SetUniform weights each sample 1/ns.
      SetUniform();
      reset_flag = false;
      no_move = 0;
      done_move = false;
    }
    if (!updateFlag) return;
    ZrPose e = robot->getEncoderPose();
    double dx = e.getX() - rpos.getX(), dy = e.getY() - rpos.getY();
    double dth = ZrMath::degToRad(ZrMath::fixAngle(e.getTh() - rpos.getTh()));
    double d = std::sqrt(dx * dx + dy * dy);
    // Direction of the motion relative to the heading at rpos: driving straight back gives about
    // pi.
    double a = std::atan2(dy, dx) - ZrMath::degToRad(ZrMath::fixAngle(rpos.getTh()));
    if (!done_move) ++no_move;
    bool due = d >= move_ds || std::fabs(dth) > move_da * 3.141592653589793 / 180 ||
               (move_time > 0 && no_move >= move_time);
    if (!due) return;
    // True only when the time limit, not motion, triggered the update.
    done_move = no_move >= move_time;
    no_move = 0;
    if (printDuringUpdates) qvMessage("[%d] Starting update...", new_update);
    // The robot's own pose when the readings are taken, passed with the best pose to moveTo once
    // the worker ends.
    rwstartpos = robot->getPose();
    move_d = d;
    move_dth = dth;
    move_a = a;
    // The sonar snapshot is taken here, on the robot cycle, before the worker starts.
    PostProbInit();
    stop_prob_calc = false;
    calc_cycles = prob_calc_cycles;
    utask->go();
    ++numLocalizations;
    state = 1;
    // The next motion is measured from here, so motion during the update is not lost.
    rpos = robot->getEncoderPose();
  } else if (state == 1) {
    if (utask->done() == 0) {
      // After prob_calc_cycles cycles the weighing stops once its first minsamples samples are
      // done, and Resample stops growing the set.
      if (--calc_cycles == 0) stop_prob_calc = true;
      return;
    }
    if (printDuringUpdates) qvMessage("[%d] Done with update", new_update);
    state = 0;
    // On result 2 only rpos is re-based: no smear, no pose correction.
    if (utask->done() == 2) {
      rpos = robot->getEncoderPose();
      return;
    }
    if (printDuringUpdates) qvMessage("Smearing");
    SmearSamples(100, 1);
    ++new_update;
    if (updatePoseFlag) {
      float ox = static_cast<float>(robot->getX()), oy = static_cast<float>(robot->getY()),
            oth = static_cast<float>(robot->getTh());
      if (best != nullptr) robot->moveTo(ZrPose(*best), ZrPose(rwstartpos), true);
      if (printDuringUpdates)
        qvMessage("Updating position from (%.0f %.0f %.0f) to (%.0f %.0f %.0f)", ox, oy, oth, robot->getX(),
                  robot->getY(), robot->getTh());
    }
  }
}

void QvSamples::Update(bool init) {
  // Process already snapshots the sonars, so the worker passes false.
  if (init) PostProbInit();
  if (printDuringUpdates) qvMessage("Moving...");
  Move(move_d, move_dth, move_a);
  tt->Reset();
  if (printDuringUpdates) qvMessage("Updating...");
  PostProb(Samples, ns);
  long ms = tt->TimeMS();
  long us = ns > 0 ? tt->TimeUS() / ns : 0;
  if (printDuringUpdates) qvMessage("Total (ms): %d  Single: (us) %d  Num: %d", static_cast<int>(ms), static_cast<int>(us), ns);
  Resample();
  // Mean of the first 20 resampled samples; independent draws make them a weighted pick of the
  // whole set.
  Best(20);
  if (updateMapFlag) DoMapUpdate();
}

void QvSamples::Move(double d, double dth, double a) {
  if (ns <= 0) return;
  // Noise grows with the motion: with d 1000 and err.range 0.1, the distance has sd 100. dth is in
  // radians, so sd_th is too.
  double sd_d = std::fabs(d) * err.range;
  double sd_th = std::fabs(dth) * err.angle + std::fabs(d) * err.drift;
  double w0 = 1.0 / ns;
  // Bounds of no area (no map loaded) hold nothing: clamping into them would pull
  // every sample to one point.
  bool bounded = size.x2 > size.x1 && size.y2 > size.y1;
  for (int i = 0; i < ns; ++i) {
    QvPoseP& p = Samples[i];
    double dd = NormRand48(d, sd_d);
    double t = NormRand48(dth, sd_th) * kRadToDeg;
    // The translation uses the heading before the turn.
    double dir = p.getTh() * kDegToRad + a;
    p.setX(p.getX() + std::cos(dir) * dd);
    p.setY(p.getY() + std::sin(dir) * dd);
    // Bounds are applied after the translation and before the turn.
    if (bounded) SetBounds(p, 100.0, 200.0);
    p.setTh(ZrMath::addAngle(p.getTh(), t));
    // A grid value of 30 gives weight 0.7/ns; 0 keeps the full 1/ns.
    double free = 1 - 0.01 * GridVal(p.getX(), p.getY());
    // A grid value above 100 would make the weight negative, which resampling
    // cannot draw from.
    p.prob = (free > 0 ? free : 0) * w0;
  }
}

void QvSamples::Resample() {
  int m = ns;
  if (m <= 0) return;
  double w = 1.0 / m;
  double sum = 0;
  for (int i = 0; i < m; ++i) {
    sum += Samples[i].prob;
    // Cumulative weights, searched by each draw.
    probs[i] = sum;
  }
  int nnew = m;
  if (!stop_prob_calc) {
    // The set grows by up to 300 per update while below maxsamples: with ns 1000 and maxsamples
    // 3000, at most 1300 are drawn.
    if (nnew < maxsamples) nnew += 300;
    if (nnew > ns_max) nnew = ns_max;
  }
  int count = 0;
  double total = 0;
  // Importance resampling: each draw picks a sample by binary search of the
  // cumulative weights.
  for (int j = 0; j < nnew; ++j) {
    double r = drand48() * sum;
    int lo = 0, hi = m;
    while (lo < hi - 1) {
      int mid = (lo + hi) / 2;
      if (r > probs[mid]) lo = mid;
      else hi = mid;
    }
    // Example: weights 0.2, 0.3, 0.5 give probs 0.2, 0.5, 1.0; r 0.6 ends with lo 1, hi 2, and
    // picks 2. With every weight zero, r is 0 and each draw picks sample 1, or 0 in a one-sample
    // set.
    int idx = r >= probs[lo] ? hi : lo;
    if (idx >= m) idx = m - 1;
    const QvPoseP& src = Samples[idx];
    QvPoseP& dst = resampled[j];
    dst.setX(src.getX());
    dst.setY(src.getY());
    dst.setTh(src.getTh());
    dst.prob = w;
    ++count;
    total += src.prob;
    // Stops once the drawn samples' own weights add up past maxprob and more than minsamples have
    // been drawn.
    if (total > maxprob && count > minsamples) break;
  }
  QvPoseP* t = Samples;
  // Swapped, not copied: the old array becomes the next scratch.
  Samples = resampled;
  resampled = t;
  ns = count;
}

void QvSamples::Best(int n) {
  if (n > ns) n = ns;
  if (n <= 0) return;
  double th0 = Samples[0].getTh();
  double sx = 0, sy = 0, sd = 0;
  for (int i = 0; i < n; ++i) {
    sx += Samples[i].getX();
    sy += Samples[i].getY();
    // Headings are averaged as offsets from the first: 350 and 10 give offsets 0 and 20, mean 10,
    // so 0 degrees rather than 180.
    sd += ZrMath::subAngle(Samples[i].getTh(), th0);
  }
  double x = sx / n, y = sy / n, th = ZrMath::addAngle(th0, sd / n);
  if (best == nullptr) best = new ZrPose(0, 0, 0);
  best->setPose(x, y, th);
  if (printDuringUpdates)
    qvMessage("Best: (%d, %d, %d)", trunc_int(x), trunc_int(y), trunc_int(th));
}

// ---------------------------------------------------------------- QvSonarSamples

QvSonarSamples::QvSonarSamples(int n, const QvVector& bounds)
    : QvSamples(n, bounds), sonarMount(new SonarMount[MONTE_MAX_SONARS]), start_sonar(0) {
  // In the constructor this call resolves to QvSonarSamples::Gain, which builds the PSD table.
  Gain(30);
  qvSetupWallBuckets();
  for (int i = 0; i < 32; ++i) {
    sonarRange[i] = 0;
    // A default mount at the robot's centre, pointing along x.
    sonarMount[i] = SonarMount{0, 0, 1, 0};
  }
}

QvSonarSamples::~QvSonarSamples() {}

// Rebuilds the PSD table from the new gain; unlike the base version it does not refresh the panel.
bool QvSonarSamples::Gain(int p) {
  if (p < 0 || p > 100) return false;
  gain = p * 0.01;
  qvSetupPsdTable(static_cast<float>(gain));
  std::printf("PSD table recalc\n");
  std::fflush(stdout);
  return true;
}

void QvSonarSamples::PostProbInit() {
  ZrRobot* robot = Qv::robot();
  if (robot == nullptr) return;
  int n = monte_sonar_count(robot->getNumSonar());
  ZrPose now = robot->getPose();
  for (int i = 0; i < n; ++i) {
    sonarRange[i] = robot->getSonarRange(i);
    SonarMount m;
    ZrSensorReading* reading = robot->getSonarReading(i);
    if (!sonar_mount(i, &m) || reading == nullptr) {
      sonarRange[i] = -1;
      continue;
    }
    const ZrPose& taken = reading->getPoseTaken();
    // The reading was taken at an earlier pose; its mount is re-expressed relative to the current
    // pose so all ranges refer to one robot pose.
    sonarMount[i] = sonar_mount_seen_from(m, taken.getX(), taken.getY(), taken.getTh(), now.getX(), now.getY(),
                                          now.getTh());
  }
}

int monte_weigh(QvPoseP* samples, int ns, int count, int first, int end, const int* ranges,
                const std::atomic<bool>& stop, const SonarMount* mounts) {
  auto weigh = [first, end, ranges, mounts](QvPoseP& p) {
    float x = static_cast<float>(p.getX()), y = static_cast<float>(p.getY()), th = static_cast<float>(p.getTh());
    for (int j = first; j < end; ++j) {
      // A sonar that has not reported yet (-1) tells nothing.
      if (ranges[j] < 0) continue;
      float range, angle;
      // With no mounts, each sonar's live mount is looked up instead.
      if (mounts != nullptr)
        sonar_values_at(mounts[j], x, y, th, &range, &angle);
      else
        sonar_values(j, x, y, th, &range, &angle);
      p.prob *= qvPsdVal(static_cast<float>(ranges[j]), range, angle);
    }
  };
  // The first count samples are always weighed; the rest stop when stop is raised, and the count
  // reached is returned as the new set size.
  if (count > ns) count = ns;
  for (int i = 0; i < count; ++i) weigh(samples[i]);
  for (int i = count; i < ns; ++i) {
    if (stop) return i;
    weigh(samples[i]);
  }
  return ns;
}

void QvSonarSamples::PostProb(QvPoseP*, int) {
  ZrRobot* robot = Qv::robot();
  int count = minsamples < ns ? minsamples : ns;
  int n = robot != nullptr ? monte_sonar_count(robot->getNumSonar()) : 0;
  if (n == 0) return;
  int end = 0;
  int first = monte_sonar_group(start_sonar, n, &end);
  {
    // Ray casting uses one shared fan state, so weighing holds the model mutex.
    std::lock_guard<std::mutex> guard(monte_model_mutex());
    ns = monte_weigh(Samples, ns, count, first, end, sonarRange, stop_prob_calc, sonarMount.get());
  }
  // Each update weighs with one group; the next starts after it, wrapping to 0.
  start_sonar = first + MONTE_SONAR_GROUP;
}

// ---------------------------------------------------------------- QvUpdateSampleTask

QvUpdateSampleTask::~QvUpdateSampleTask() {
  // The thread calls task() on this object: end it before the object goes.
  stopRunning();
  join(10000);
}

void QvUpdateSampleTask::task() {
  if (samples != nullptr) samples->Update(false);
}
