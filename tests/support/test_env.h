// Where the tests find the built programs, plug-ins and bundled data (set by CTest).
#pragma once
#include <string>

namespace testsupport {

std::string bin_dir();       // built programs
std::string lib_dir();       // built shared libraries and plug-ins
std::string data_dir();      // bundled worlds, parameter files, activity files
std::string artifact_dir();  // screenshots and logs kept after the run (created on demand)

// A fresh empty folder under /tmp, removed by the caller if it wants.
std::string make_temp_dir(const std::string& tag);

}  // namespace testsupport
