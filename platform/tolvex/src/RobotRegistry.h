// The robots alive in the process, so the library's shutdown can end them.
#pragma once

class ZrRobot;

namespace zr_internal {
void registerRobot(ZrRobot *robot);
void unregisterRobot(ZrRobot *robot);
void stopAllRobots();
}  // namespace zr_internal
