// Map artifacts: walls loaded from world files and other objects drawn with the map.
#pragma once
#include <atomic>
#include <mutex>

#include "QvDrawable.h"
#include "QvList.h"
#include "QvVector.h"

enum { QV_ART_OBJECT = 0, QV_ART_ROBOT = 1, QV_ART_WALL = 2 };

// An object drawn with the map. A default artifact (type 0) is drawn by the current
// artifact list for as long as it exists; walls belong to the map instead.
class QvArtifact : public QvDrawable {
 public:
  QvArtifact();
  ~QvArtifact() override;
  QvArtifact(const QvArtifact&) = delete;
  QvArtifact& operator=(const QvArtifact&) = delete;

  int type;  // QV_ART_WALL (2) is a QvWall

 protected:
  // A map artifact (held by an artifact list) or, with drawnAlone, an object the
  // current artifact list draws for as long as it exists.
  QvArtifact(int artifactType, bool drawnAlone);

 private:
  bool drawnAlone_;
};

// A wall segment of the map.
class QvWall : public QvArtifact {
 public:
  explicit QvWall(const QvVector& ends);
  void draw(QvWin* w) override;

  QvVector v;  // end points
};

// The artifacts of the current map and their bounds. The list draws its walls and the
// objects that exist (the robot among them).
class QvArtifactList : public QvDrawable {
 public:
  QvArtifactList();
  ~QvArtifactList() override;

  // The artifact list of the current map (created by Qv::init).
  static QvArtifactList* current();

  // The map's bounds: the world box of the files loaded, else the walls' extent;
  // (0, 0, 0, 0) for an empty map.
  QvVector Bounds();
  // The map's artifacts (QvArtifact pointers), first to last. Take it and walk it while
  // holding the robot lock (as the robot thread's cycle and the window's drawing do):
  // loading or removing a world makes a new list and frees the one it replaces.
  QvList* Artifacts();
  void draw(QvWin* w) override;

  // Used by the world loader: replaces the artifacts and bounds (under the robot lock).
  // The list takes artifacts and what they hold; the replaced list is freed with every
  // artifact of it that artifacts does not hold too.
  void replace(QvList* artifacts, const QvVector& bounds, bool hasBounds);

 private:
  std::atomic<QvList*> arts_;
  std::mutex boundsMutex_;
  QvVector bounds_;
  bool hasBounds_;
};

// Reads a world file of the simulator's format into walls of the current artifact
// list, added to what it holds. Relative names: the working folder, then
// qvMapDirectory. A robot not connected is put at the file's "position", where the
// simulator starts its robot. 0 on success, -1 (with a message) when the file cannot
// be read.
int qvLoadWorldFile(const char* path);
// Removes every wall of the current map.
void qvRemoveWorld();
