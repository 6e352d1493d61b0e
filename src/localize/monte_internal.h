// Helpers of the sample set shared with its tests.
#pragma once

#include <atomic>

class QvPoseP;
struct SonarMount;

// Normal deviate by the polar method, one deviate cached for the next call.
double NormRand48(double mean, double sd);

// MONTE_MAX_SAMPLES bounds a set's size so that a count from a script cannot ask for
// more memory than a client has (three arrays of that many entries).
enum { MONTE_MAX_SONARS = 32, MONTE_SONAR_GROUP = 8, MONTE_MAX_SAMPLES = 1000000 };

// Sonars the localization uses of a robot's count: the table holds 32.
int monte_sonar_count(int robotSonars);
// The group of up to 8 sonars that starts at start among n sonars: its first sonar
// (0 again once start has passed the last sonar, so every sonar is visited in turn);
// *end is one past its last sonar.
int monte_sonar_group(int start, int n, int* end);

// Weighs samples[0 .. ns) with the sonars first .. end - 1 whose ranges (mm) are given:
// each weight is multiplied by the table probability of each reading, against the
// expected range and incidence at the sample's pose. The first count samples are
// always weighed; beyond them the pass ends as soon as stop is set. Returns the number
// of samples weighed. The caller holds the model lock.
// mounts, when given, holds where each sonar looked from when its reading was taken, in
// the frame of the samples' poses; otherwise the robot's mounting is used.
int monte_weigh(QvPoseP* samples, int ns, int count, int first, int end, const int* ranges,
                const std::atomic<bool>& stop, const SonarMount* mounts = nullptr);
