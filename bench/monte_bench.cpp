// One localization update on a realistic map: move, weigh 2000 samples against 8 sonars
// on the office world's wall map, resample and average. The robot cycle is 100 ms and
// the update must fit well inside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "Qv.h"
#include "beam.h"
#include "QvMonte.h"
#include "monte_internal.h"
#include "sdist.h"
#include "sonar.h"

namespace {

// The sonar set's weighting with readings given by the benchmark: no robot needed.
class BenchSet : public QvSamples {
 public:
  BenchSet(const QvVector& bounds) : QvSamples(2000, bounds) { printDuringUpdates = false; }
  void PostProb(QvPoseP*, int) override {
    std::lock_guard<std::mutex> guard(monte_model_mutex());
    ns = monte_weigh(Samples, ns, std::min(MinSamples(), ns), 0, 8, ranges, stop_prob_calc, mounts);
  }
  void motion(double d, double a) {
    move_d = d;
    move_dth = 0;
    move_a = a;
  }
  int ranges[32];
  SonarMount mounts[32];
};

}  // namespace

int main() {
  Qv::init();
  if (qvLoadWorldFile(VELMORA_DATA_DIR "/worlds/office.wld") != 0) return 1;
  qvSetupWallBuckets();
  qvSetupPsdTable(0.3f);
  QvVector bounds = QvArtifactList::current()->Bounds();
  BenchSet set(bounds);
  set.MoveError(QvErrParams(0.02, 0.05, 0.00001));
  set.CreateGrid(100, bounds, QvArtifactList::current(), 8100.0);
  set.GridSmearDist(300);

  // A robot in the corridor, heading east at 500 mm/s: the readings it got, two sonars a
  // cycle, each weighed from where it was taken.
  const float rx = 12000, ry = 12000, rth = 0;
  for (int j = 0; j < 32; ++j) {
    set.ranges[j] = -1;
    sonar_mount(0, &set.mounts[j]);
  }
  for (int j = 0; j < 8; ++j) {
    float d, a;
    float back = 50.0f * ((7 - j) / 2);
    qvGetNearestWall(rx - back, ry, rth, j, &d, &a);
    set.ranges[j] = static_cast<int>(d);
    SonarMount m;
    sonar_mount(j, &m);
    set.mounts[j] = sonar_mount_seen_from(m, rx - back, ry, rth, rx, ry, rth);
  }

  const int runs = 50;
  std::vector<double> ms;
  for (int k = 0; k < runs; ++k) {
    set.SetGauss(rx - 300, ry, rth, 0, 300, 300, 5);
    set.motion(300, 0);
    auto t0 = std::chrono::steady_clock::now();
    set.Update(false);
    auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf("monte_bench: one update (move, weigh 2000 samples x 8 sonars, resample, best) on office.wld\n");
  std::printf("  %d runs: mean %.2f ms, median %.2f ms, min %.2f ms, max %.2f ms; samples kept %d\n", runs,
              sum / runs, ms[runs / 2], ms.front(), ms.back(), set.GetNum());
  std::printf("  best pose (%.0f, %.0f, %.1f), robot at (%.0f, %.0f, %.1f)\n", set.best->getX(), set.best->getY(),
              set.best->getTh(), rx, ry, rth);
  return 0;
}
