// Where an entry goes into a callback list.
#pragma once

class ZrListPos {
 public:
  enum Pos { FIRST = 1, LAST = 2 };
};
