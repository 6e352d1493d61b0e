// Helpers of the sample set shared with its tests.
#pragma once

// Normal deviate by the polar method, one deviate cached for the next call.
double NormRand48(double mean, double sd);

enum { MONTE_MAX_SONARS = 32, MONTE_SONAR_GROUP = 8 };

// Sonars the localization uses of a robot's count: the table holds 32.
int monte_sonar_count(int robotSonars);
// The group of up to 8 sonars that starts at start among n sonars: its first sonar
// (0 again once start has passed the last sonar, so every sonar is visited in turn);
// *end is one past its last sonar.
int monte_sonar_group(int start, int n, int* end);
