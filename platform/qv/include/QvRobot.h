// The robot object of the client: the robot-interface library's robot with a map
// artifact that draws it.
#pragma once
#include "QvArtifact.h"
#include "ZrRobot.h"

class QvRobot : public ZrRobot, public QvArtifact {
 public:
  QvRobot();
  ~QvRobot() override;
  // Draws the robot at its current pose: its outline and its heading (the caller holds
  // the robot lock).
  void draw(QvWin* w) override;
};
