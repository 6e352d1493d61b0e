/*
 * Holds the robot's unit-conversion factors, size, laser settings and sonar positions, starting
 * from built-in defaults and overriding them from a text parameter file. The constructor fills
 * every value from the defaults and the sixteen-row sonar table. fileForSubclass turns a subclass
 * name into a path under the Tolvex directory. load reads that file as one key and its value per
 * line. A value that fails to parse or is out of range keeps what was there before, so a partly
 * bad file still loads the rest.
 */
#include "ZrRobotParams.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Tolvex.h"
#include "ZrLog.h"

namespace {
// The simulator's sonar ring at start: x, y, direction in degrees.
const double kSonarDefaults[16][3] = {
    {115, 130, 90},    {155, 115, 50},   {190, 80, 30},    {210, 25, 10},   {210, -25, -10},  {190, -80, -30},
    {155, -115, -50},  {115, -130, -90}, {-115, -130, -90}, {-155, -115, -130}, {-190, -80, -150}, {-210, -25, -170},
    {-210, 25, 170},   {-190, 80, 150},  {-155, 115, 130}, {-115, 130, 90}};

// Reads the first number in text and ignores trailing words, so " 0.5 mm" gives 0.5; NaN and
// infinity are refused, so they never reach a factor.
bool readDouble(const std::string &text, double *value) {
  std::istringstream in(text);
  double v;
  if (!(in >> v) || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Extraction stops at the first non-digit, so " 3.7" reads 3; a value too large for int fails the
// extraction.
bool readInt(const std::string &text, int *value) {
  std::istringstream in(text);
  int v;
  if (!(in >> v)) return false;
  *value = v;
  return true;
}
}  // namespace

ZrRobotParams::ZrRobotParams()
    : distConvFactor(0.785),
      angleConvFactor(0.001534),
      velConvFactor(1.0),
      diffConvFactor(0.003333),
      rangeConvFactor(0.268),
      robotRadius(250),
      sonarNum(16),
      lrfStartAngle(90),
      lrfEndAngle(-90),
      lrfIncAngle(-1),
      lrfMaxRange(8000),
      lrfRobotX(0),
      lrfRobotY(0),
      maxVelocity(2000),
      maxRVelocity(100),
      hasLaserAngles(false) {
  // Slots past the sixteen table rows start at zero.
  for (int i = 0; i < MAX_SONARS; ++i) {
    sonarX[i] = i < 16 ? kSonarDefaults[i][0] : 0;
    sonarY[i] = i < 16 ? kSonarDefaults[i][1] : 0;
    sonarTh[i] = i < 16 ? kSonarDefaults[i][2] : 0;
  }
}

// Returns "" for a name that is empty, over 64 characters, starts with '.', or has any character
// other than letters, digits, '_', '-' and '.'; without '/' the name cannot reach outside the
// params directory. For example, "p3dx" gives the directory + "/params/p3dx.p".
std::string ZrRobotParams::fileForSubclass(const std::string &subclass) {
  if (subclass.empty() || subclass.size() > 64 || subclass[0] == '.') return "";
  for (char c : subclass) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                 c == '.';
    if (!plain) return "";
  }
  std::string dir = Tolvex::getDirectory();
  // No Tolvex directory means no path at all, rather than a path relative to the working
  // directory.
  if (dir.empty()) return "";
  return dir + "/params/" + subclass + ".p";
}

bool ZrRobotParams::load(const std::string &path) {
  struct stat info;
  // Only regular files are read; a missing path, a directory or a device gives false with every
  // value unchanged.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::ifstream in(path);
  if (!in) return false;

  // Factors that are divided by must stay positive.
  struct Factor {
    const char *key;
    double *value;
  } factors[] = {{"DistConvFactor", &distConvFactor},   {"AngleConvFactor", &angleConvFactor},
                 {"VelConvFactor", &velConvFactor},     {"DiffConvFactor", &diffConvFactor},
                 {"RangeConvFactor", &rangeConvFactor}, {"RobotRadius", &robotRadius},
                 {"lrfMaxRange", &lrfMaxRange}};
  // Keys that take any finite value, zero and negatives included.
  struct Plain {
    const char *key;
    double *value;
  } plains[] = {{"lrfRobotX", &lrfRobotX},
                {"lrfRobotY", &lrfRobotY},
                {"MaxVelocity", &maxVelocity},
                {"MaxRVelocity", &maxRVelocity},
                {"lrfStartAngle", &lrfStartAngle},
                {"lrfEndAngle", &lrfEndAngle},
                {"lrfIncAngle", &lrfIncAngle}};

  std::string line;
  int lines = 0;
  // A parameter file is short; a huge one is not one.
  while (lines < 10000 && std::getline(in, line)) {
    ++lines;
    // Only a ';' in the first column marks a comment; an indented one becomes an unknown key and
    // is ignored.
    if (line.empty() || line[0] == ';') continue;
    std::istringstream words(line);
    std::string key;
    if (!(words >> key)) continue;
    std::string rest;
    std::getline(words, rest);

    bool matched = false;
    // Keys match case-sensitively, so "distconvfactor" matches nothing and its line is skipped.
    for (const Factor &f : factors) {
      if (key != f.key) continue;
      matched = true;
      double v;
      // A matched key with an unreadable value still ends the line, leaving the old value.
      if (!readDouble(rest, &v)) break;
      if (v <= 0)
        ZrLog::log(0, "%s: %s %g refused (must be above 0); keeping %g", path.c_str(), f.key, v, *f.value);
      else
        *f.value = v;
      break;
    }
    if (matched) continue;
    for (const Plain &p : plains) {
      if (key != p.key) continue;
      matched = true;
      double v;
      if (readDouble(rest, &v)) {
        *p.value = v;
        // Only lrfStartAngle, lrfEndAngle and lrfIncAngle set this flag, and only when their value
        // parsed.
        if (key.compare(0, 3, "lrf") == 0 && key.find("Angle") != std::string::npos) hasLaserAngles = true;
      }
      break;
    }
    if (matched) continue;
    if (key == "SonarNum") {
      int n;
      if (!readInt(rest, &n)) continue;
      // Zero is accepted, and so is MAX_SONARS itself.
      if (n < 0 || n > MAX_SONARS)
        ZrLog::log(0, "%s: SonarNum %d refused (0 to %d); keeping %d", path.c_str(), n, MAX_SONARS, sonarNum);
      else
        sonarNum = n;
    } else if (key == "SonarUnit") {
      std::istringstream values(rest);
      int n, x, y, th;
      // The line needs four integers: index, x, y and direction.
      if (!(values >> n >> x >> y >> th)) continue;
      // Units are checked against the SonarNum in force when the line is read, so a SonarNum that
      // comes later does not admit units before it.
      if (n < 0 || n >= sonarNum) continue;
      sonarX[n] = x;
      sonarY[n] = y;
      sonarTh[n] = th;
    }
  }
  // True even when every line was refused or unknown; false only when the file could not be
  // opened.
  return true;
}
