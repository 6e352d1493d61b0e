// The client program: starts the core library and the robot cycle, loads the two
// start-up activity files (which load the plug-ins), and lives as long as the cycle.
#include "Qv.h"
#include "Tolvex.h"
#include "ZrUtil.h"

// 0, or 1 when neither start-up file was found.
int do_velmora() {
  Qv::init();
  Qv::robot()->runAsync(false);
  bool found = false;
  for (const char* name : {"sysStartup.act", "myStartup.act"}) {
    found = qvActivityFileFound(name) || found;
    qvLoadActivityFile(name);
  }
  // Without either file no window opens and no activity starts: nothing could ever
  // stop the robot cycle, and the client would wait for good.
  if (!found) Qv::robot()->stopRunning(true);
  while (Qv::robot()->isRunning()) ZrUtil::sleep(100);
  Tolvex::shutdown();
  return found ? 0 : 1;
}

int main(int, char**) { return do_velmora(); }
