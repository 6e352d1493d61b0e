// The client program: starts the core library and the robot cycle, loads the two
// start-up activity files (which load the plug-ins), and lives as long as the cycle.
#include "Qv.h"
#include "Tolvex.h"
#include "ZrUtil.h"

void do_velmora() {
  Qv::init();
  Qv::robot()->runAsync(false);
  qvLoadActivityFile("sysStartup.act");
  qvLoadActivityFile("myStartup.act");
  while (Qv::robot()->isRunning()) ZrUtil::sleep(100);
  Tolvex::shutdown();
}

int main(int, char**) {
  do_velmora();
  return 0;
}
