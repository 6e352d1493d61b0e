// Command numbers of the robot packet protocol, client to robot.
#pragma once

class ZrCommands {
 public:
  enum Commands {
    PULSE = 0,
    OPEN = 1,
    CLOSE = 2,
    POLLING = 3,
    ENABLE = 4,
    SETA = 5,
    SETV = 6,
    SETO = 7,
    MOVE = 8,
    ROTATE = 9,
    SETRV = 10,
    VEL = 11,
    HEAD = 12,
    DHEAD = 13,
    SAY = 15,
    RVEL = 21,
    DCHEAD = 22,
    SONAR = 28,
    VEL2 = 32,
    ADSEL = 35,
    GRIPPERVAL = 36,
    GRIPPERPACREQUEST = 37,
    // Sets the laser's angle increment in hundredths of a degree and starts the laser.
    LRFINC = 38,
    LOADPARAM = 61,
    ENDSIM = 62,
    LOADWORLD = 63,
    STEP = 64,
    SETSIMORIGINX = 66,
    SETSIMORIGINY = 67,
    SETSIMORIGINTH = 68,
    RESETSIMTOORIGIN = 69,
    SOUND = 90,
    PLAYLIST = 91,
    SOUNDTOG = 92
  };
  // Argument type bytes.
  enum ArgTypes { ARGINT = 0x3B, ARGNINT = 0x1B, ARGSTR = 0x2B };
  // SYNC handshake packets.
  enum Sync { SYNC0 = 0, SYNC1 = 1, SYNC2 = 2 };
};
