#include "sonar.h"

#include <cmath>
#include <mutex>

#include "QvKestrin.h"
#include "sdist.h"

int qvFanHalfNum = 4;
float qvFanHalfAngle = 8.0f;
float qvSonarDeviation = 50.0f;
float qvFalsePosRate = 0.01f;
float qvMultiRefRate = 0.1f;
float qvSonarAttStart = 0.8f;
float qvSonarAttEnd = 0.4f;
const float uniform_psd = static_cast<float>(1.0 / 3020.0);
float psdtab[PSD_ANGLES * PSD_RANGES * PSD_READINGS];

float multiref_psd(float s, float d) {
  double f = qvFalsePosRate * 0.001, m = qvMultiRefRate * 0.001;
  if (s < d) return static_cast<float>(f * std::exp(-f * s));
  return static_cast<float>(m * std::exp(-f * d) * std::exp(-m * s));
}

float normal_fn(float x, float mu, float sigma) {
  double z = -(static_cast<double>(x) - mu) * (static_cast<double>(x) - mu) / (2.0 * sigma * sigma);
  // z < -20 (or undefined, for a zero deviation) gives no density.
  if (!(z >= -20)) return 0;
  return static_cast<float>(std::exp(z) / (sigma * std::sqrt(2 * 3.141592653589793)));
}

float attfn(float d) {
  if (d > 3000) return qvSonarAttEnd;
  double q = (3000.0 - d) / 3000.0;
  return static_cast<float>(q * qvSonarAttEnd + (1 - q) * qvSonarAttStart);
}

float standard_psd(float s, float d) {
  double f = qvFalsePosRate * 0.001;
  double echo = static_cast<double>(normal_fn(s, d, qvSonarDeviation)) * attfn(d);
  if (s < d) return static_cast<float>(f * std::exp(-f * s) + echo * std::exp(-f * s));
  return static_cast<float>(echo * std::exp(-f * d));
}

float gain_fn(float v, float g) { return static_cast<float>(static_cast<double>(g) * v + (1.0 - g) * uniform_psd); }

float combined_fn(float s, float d, float alpha) {
  if (alpha >= 15) return multiref_psd(s, d);
  double m = multiref_psd(s, d), st = standard_psd(s, d);
  return static_cast<float>((alpha / 15.0) * m + ((15.0 - alpha) / 15.0) * st);
}

// The deviation the table was last built with; a script writes qvSonarDeviation
// directly, so a value that cannot be used is only seen at the next build.
static float deviation_in_use = 50.0f;

// Fills the table with the current settings; false when an entry is negative or not
// finite (a deviation below 0, or too small for a float density).
static bool fill_psd_table(float g) {
  bool sound = true;
  for (int ai = 0; ai < PSD_ANGLES; ++ai) {
    for (int di = 0; di < PSD_RANGES; ++di) {
      float* row = &psdtab[ai * PSD_RANGES * PSD_READINGS + di * PSD_READINGS];
      double sum = 0;
      for (int si = 0; si < PSD_READINGS - 1; ++si) {
        float p = combined_fn(static_cast<float>(20 * si + 10), static_cast<float>(20 * di + 10),
                              static_cast<float>(ai)) * 20;
        sum += p;
        row[si] = gain_fn(p, g);
      }
      if (sum > 1) sum = 1;
      row[PSD_READINGS - 1] = gain_fn(static_cast<float>((1 - sum) * 20), g) / 20;
      for (int si = 0; si < PSD_READINGS; ++si) sound = sound && std::isfinite(row[si]) && row[si] >= 0;
    }
  }
  return sound;
}

void qvSetupPsdTable(float g) {
  float wanted, kept;
  {
    std::lock_guard<std::mutex> guard(monte_model_mutex());
    wanted = qvSonarDeviation;
    kept = deviation_in_use;
    // A negative deviation would make the echo density, and so weights, negative.
    if (wanted >= 0 && fill_psd_table(g)) {
      deviation_in_use = wanted;
      return;
    }
    qvSonarDeviation = kept;
    fill_psd_table(g);
  }
  if (wanted >= 0)
    qvMessage("Sonar deviation %g mm refused: too small to compute the echo with; %g mm kept",
              static_cast<double>(wanted), static_cast<double>(kept));
  else
    qvMessage("Sonar deviation %g mm refused: it must be 0 or more; %g mm kept", static_cast<double>(wanted),
              static_cast<double>(kept));
}

float qvPsdVal(float s, float d, float a) {
  // Negative (or undefined) inputs fall outside the table: they count as 0.
  if (!(s > 0)) s = 0;
  if (!(d > 0)) d = 0;
  if (!(a > 0)) a = 0;
  int ai = a < 15 ? static_cast<int>(a) : 14;
  int di = d < 3999 ? static_cast<int>(d * 0.05f) : 199;
  int si = s < 2999 ? static_cast<int>(s * 0.05f) : 150;
  return psdtab[ai * PSD_RANGES * PSD_READINGS + di * PSD_READINGS + si];
}
