// Fuzz target: the simulator's world-file reader, then one simulation step, the sonar
// ring and a laser scan in the world it built (its buckets and walls are what they read).
#include <cstddef>
#include <cstdint>

#include "sim_state.h"
#include "temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzzfile::write(data, size);
  fuzzsim::restore();
  if (load_file(path) != 0) return 0;
  set_current_segs();
  update_sim();
  for (current_sonar_num = 0; current_sonar_num < sonar_num; ++current_sonar_num) current_sonar_value();
  do_lrf();
  return 0;
}
