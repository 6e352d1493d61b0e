// Map artifacts, the current artifact list and the world-file reader.
#include "QvArtifact.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "Kestrin.h"
#include "Qv.h"
#include "QvWin.h"

namespace {

// Objects drawn by the current artifact list for as long as they exist.
struct Alone {
  std::recursive_mutex mu;
  QvList list;
};

Alone& alone() {
  static Alone* a = new Alone;
  return *a;
}

// Map changes exclude the robot thread and the window's drawing, which hold the robot lock.
struct RobotLock {
  RobotLock() {
    if (Qv::robot()) Qv::robot()->lock();
  }
  ~RobotLock() {
    if (Qv::robot()) Qv::robot()->unlock();
  }
};

}  // namespace

QvArtifact::QvArtifact() : QvArtifact(QV_ART_OBJECT, true) {}

QvArtifact::QvArtifact(int artifactType, bool drawnAlone) : type(artifactType), drawnAlone_(drawnAlone) {
  if (drawnAlone_) {
    std::lock_guard<std::recursive_mutex> l(alone().mu);
    alone().list.Add(this);
  }
}

QvArtifact::~QvArtifact() {
  if (drawnAlone_) {
    std::lock_guard<std::recursive_mutex> l(alone().mu);
    alone().list.Remove(this);
  }
}

QvWall::QvWall(const QvVector& ends) : QvArtifact(QV_ART_WALL, false), v(ends) {}

void QvWall::draw(QvWin* w) { w->Vector(v.x1, v.y1, v.x2, v.y2); }

QvArtifactList::QvArtifactList() : arts_(new QvList), hasBounds_(false) {}

// The current list lives as long as the process; its artifacts with it.
QvArtifactList::~QvArtifactList() {}

QvArtifactList* QvArtifactList::current() {
  static QvArtifactList* list = new QvArtifactList;
  return list;
}

QvVector QvArtifactList::Bounds() {
  std::lock_guard<std::mutex> l(boundsMutex_);
  return bounds_;
}

QvList* QvArtifactList::Artifacts() { return arts_.load(); }

void QvArtifactList::replace(QvList* artifacts, const QvVector& bounds, bool hasBounds) {
  QvList* old;
  {
    RobotLock robot;
    {
      std::lock_guard<std::mutex> l(boundsMutex_);
      bounds_ = hasBounds ? bounds : QvVector();
      hasBounds_ = hasBounds;
    }
    old = arts_.exchange(artifacts);
  }
  // Every reader walks the list holding the robot lock, so whoever took the old one
  // has let go of it by now, and no one can take it any more: it goes, with the
  // artifacts that the new list does not carry on.
  if (old == artifacts) return;
  std::unordered_set<void*> kept(artifacts->getObjs(), artifacts->getObjs() + artifacts->getNum());
  for (int i = 0; i < old->getNum(); ++i)
    if (kept.insert(old->getObjs()[i]).second) delete static_cast<QvArtifact*>(old->getObjs()[i]);
  delete old;
}

void QvArtifactList::draw(QvWin* w) {
  QvList* arts = arts_.load();
  w->PenColor(0);
  for (int i = 0; i < arts->getNum(); ++i) {
    QvArtifact* a = static_cast<QvArtifact*>(arts->getObjs()[i]);
    if (a->visible) a->draw(w);
  }
  std::lock_guard<std::recursive_mutex> l(alone().mu);
  for (int i = 0; i < alone().list.getNum(); ++i) {
    QvArtifact* a = static_cast<QvArtifact*>(alone().list.getObjs()[i]);
    if (a->visible) a->draw(w);
  }
  w->PenColor(0);
}

// ---------------------------------------------------------------- world files

namespace {

struct Rotm {
  double a[3][3];
};

Rotm rotm(double x, double y, double thDeg) {
  double th = thDeg * 0.017453292519943295;
  double c = std::cos(th), s = std::sin(th);
  return Rotm{{{c, s, x}, {-s, c, y}, {0, 0, 1}}};
}

Rotm mult(const Rotm& m1, const Rotm& m2) {
  Rotm r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.a[i][j] += m1.a[i][k] * m2.a[k][j];
  return r;
}

void apply(const Rotm& m, double* x, double* y) {
  double nx = m.a[0][0] * *x + m.a[0][1] * *y + m.a[0][2];
  double ny = m.a[1][0] * *x + m.a[1][1] * *y + m.a[1][2];
  *x = nx;
  *y = ny;
}

bool regularFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void grow(QvVector* b, bool* has, double x, double y) {
  if (!*has) {
    *b = QvVector(x, y, x, y);
    *has = true;
    return;
  }
  b->x1 = std::fmin(b->x1, x);
  b->y1 = std::fmin(b->y1, y);
  b->x2 = std::fmax(b->x2, x);
  b->y2 = std::fmax(b->y2, y);
}

const int kStack = 100;  // the base and 99 nested frames

// One load or removal at a time, so that none loses the walls of another. Taken
// before the robot lock.
std::mutex& worldMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

int kestrin::loadWorldFile(const char* path, bool replace) {
  if (path == nullptr || *path == 0) {
    qvMessage("No world file name given");
    return -1;
  }
  std::string name(path);
  std::string file;
  if (regularFile(name)) file = name;
  else if (name[0] != '/' && !qvMapDirectory.empty() &&
           regularFile(qvMapDirectory + "/" + name))
    file = qvMapDirectory + "/" + name;
  std::FILE* in = file.empty() ? nullptr : std::fopen(file.c_str(), "r");
  if (in == nullptr) {
    qvMessage("Can't open world file %s", path);
    return -1;
  }
  std::vector<QvVector> walls;
  Rotm stack[kStack];
  int top = 0;
  stack[0] = rotm(0, 0, 0);
  // The box's far corner is summed in double: origin and size may each be near the int limit.
  double x0 = 0, y0 = 0, w = 0, h = 0;
  int count = 0;
  bool hasStart = false;
  ZrPose start;
  // Read as the simulator reads it: a line longer than 99 characters is taken in
  // pieces of 99, each piece a line of its own.
  char s[100];
  while (std::fgets(s, sizeof s, in)) {
    int a, b, c, d;
    if (s[0] == ';') continue;
    if (std::sscanf(s, "origin %d %d", &a, &b) == 2) {
      x0 = a;
      y0 = b;
    } else if (std::sscanf(s, "width %d", &a) == 1) {
      w = a;
    } else if (std::sscanf(s, "height %d", &a) == 1) {
      h = a;
    } else if (std::sscanf(s, "position %d %d %d", &a, &b, &c) == 3) {
      // Where the simulator puts its robot, in world coordinates.
      hasStart = true;
      start.setPose(a, b, c);
    } else if (std::sscanf(s, "push %d %d %d", &a, &b, &c) == 3) {
      if (top + 1 < kStack) {
        stack[top + 1] = mult(stack[top], rotm(a, b, c));
        ++top;
      }
    } else if (std::strncmp(s, "pop", 3) == 0) {
      if (top > 0) --top;
    } else if (std::sscanf(s, "change %d %d %d", &a, &b, &c) == 3) {
      stack[top] = mult(stack[top], rotm(a, b, c));
    } else if (std::sscanf(s, "%d %d %d %d", &a, &b, &c, &d) == 4) {
      double wx1 = a, wy1 = b, wx2 = c, wy2 = d;
      apply(stack[top], &wx1, &wy1);
      apply(stack[top], &wx2, &wy2);
      walls.push_back(QvVector(wx1, wy1, wx2, wy2));
      ++count;
    }
  }
  std::fclose(in);
  if (w != 0 || h != 0) {
    walls.push_back(QvVector(x0, y0, x0 + w, y0));
    walls.push_back(QvVector(x0 + w, y0, x0 + w, y0 + h));
    walls.push_back(QvVector(x0 + w, y0 + h, x0, y0 + h));
    walls.push_back(QvVector(x0, y0 + h, x0, y0));
  }

  std::lock_guard<std::mutex> world(worldMutex());
  QvArtifactList* list = QvArtifactList::current();
  QvList* arts = new QvList;
  QvVector bounds;
  bool has = false;
  if (!replace) {
    QvList* old = list->Artifacts();
    bounds = list->Bounds();
    has = old->getNum() > 0 || bounds.x1 != bounds.x2 || bounds.y1 != bounds.y2;
    for (int i = 0; i < old->getNum(); ++i) arts->Add(old->getObjs()[i]);
  }
  for (QvVector v : walls) {
    // Stored as the simulator stores them: x1 <= x2, and y1 <= y2 when x1 = x2.
    if (v.y2 < v.y1) v = QvVector(v.x2, v.y2, v.x1, v.y1);
    if (v.x2 < v.x1) v = QvVector(v.x2, v.y2, v.x1, v.y1);
    arts->Add(new QvWall(v));
    grow(&bounds, &has, v.x1, v.y1);
    grow(&bounds, &has, v.x2, v.y2);
  }
  list->replace(arts, bounds, has);
  // The simulator starts its robot at the world's position while its odometry, and so
  // the client's, starts at zero: before a connection the robot is put at its start on
  // the map, and a connection keeps that pose. A connected robot is where it is.
  QvRobot* robot = Qv::robot();
  if (hasStart && robot != nullptr) {
    robot->lock();
    if (!robot->isConnected()) robot->moveTo(start, true);
    robot->unlock();
  }
  std::string base = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
  qvMessage("World %s: %d segments", base.c_str(), count);
  return 0;
}

int qvLoadWorldFile(const char* path) { return kestrin::loadWorldFile(path, false); }

void qvRemoveWorld() {
  std::lock_guard<std::mutex> world(worldMutex());
  QvArtifactList::current()->replace(new QvList, QvVector(), false);
}
