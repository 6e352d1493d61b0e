// Test plug-in for the localization's end-to-end test: gives scripts the robot's
// odometry pose, which the localization's pose correction leaves alone, so the test
// can tell where the simulated robot really is.
#include "Qv.h"

namespace {
float probeEncoderX() { return static_cast<float>(Qv::robot()->getEncoderPose().getX()); }
float probeEncoderY() { return static_cast<float>(Qv::robot()->getEncoderPose().getY()); }
float probeEncoderTh() { return static_cast<float>(Qv::robot()->getEncoderPose().getTh()); }
}  // namespace

extern "C" void qvLoadInit() {
  qvAddEvalFn("probeEncoderX", probeEncoderX, QV_FLOAT, 0);
  qvAddEvalFn("probeEncoderY", probeEncoderY, QV_FLOAT, 0);
  qvAddEvalFn("probeEncoderTh", probeEncoderTh, QV_FLOAT, 0);
}
