// The sonar probability table: for an expected range and an incidence angle, the
// probability of each possible reading, from a model with false readings, multiple
// reflections and a Gaussian echo, mixed with a uniform density by the sonar gain.
#pragma once

#define QV_MONTE_EXPORT __attribute__((visibility("default")))

enum { PSD_ANGLES = 15, PSD_RANGES = 200, PSD_READINGS = 151 };

extern int qvFanHalfNum;         // fan intervals on each side of the sonar axis
extern float qvFanHalfAngle;     // half width of the fan, degrees
extern float qvSonarDeviation;   // standard deviation of an echo, mm
extern QV_MONTE_EXPORT float qvFalsePosRate;     // false readings per metre of range
extern QV_MONTE_EXPORT float qvMultiRefRate;     // multiple-reflection readings per metre
extern QV_MONTE_EXPORT float qvSonarAttStart;    // echo strength factor reached at 3000 mm
extern QV_MONTE_EXPORT float qvSonarAttEnd;      // echo strength factor at 0 mm and beyond 3000 mm
extern const float uniform_psd;  // 1 / 3020: 151 bins of 20 mm
// [angle][expected range][reading], element ai * 30200 + di * 151 + si.
extern QV_MONTE_EXPORT float psdtab[PSD_ANGLES * PSD_RANGES * PSD_READINGS];

// Fills the table for a gain 0 to 1 (takes the model lock). A qvSonarDeviation below
// 0, or too small to compute a density with, is refused with a message: the deviation
// of the last build is written back and used.
void qvSetupPsdTable(float gain);
// Table value for a reading s, an expected range d (mm) and an incidence angle a
// (degrees); negative values count as 0.
float qvPsdVal(float s, float d, float a);

// The model's densities (s a reading, d an expected range, mm).
float multiref_psd(float s, float d);
float normal_fn(float x, float m, float s);
float attfn(float d);
float standard_psd(float s, float d);
float gain_fn(float v, float g);
float combined_fn(float s, float d, float alpha);
