// Small maps for the localization's tests: walls put straight into the core library's
// current artifact list, in the order given.
#pragma once
#include <vector>

#include "Qv.h"
#include "QvArtifact.h"
#include "QvList.h"
#include "QvVector.h"

namespace montetest {

inline void setMap(const QvVector& bounds, const std::vector<QvVector>& walls) {
  Qv::init();
  QvList* list = new QvList;
  for (const QvVector& w : walls) list->Add(new QvWall(w));
  QvArtifactList::current()->replace(list, bounds, true);
}

// A 10 by 5 metre box with one inner wall square across x = 3000, y 0 to 5000.
inline void setBoxMap() {
  setMap(QvVector(0, 0, 10000, 5000), {QvVector(0, 0, 10000, 0), QvVector(10000, 0, 10000, 5000),
                                       QvVector(10000, 5000, 0, 5000), QvVector(0, 5000, 0, 0),
                                       QvVector(3000, 0, 3000, 5000)});
}

}  // namespace montetest
