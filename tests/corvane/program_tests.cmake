# End-to-end tests of the simulator program (a real `corvane` under a private Xvfb)
# and the packet layer's own tests.
find_package(X11 REQUIRED)

velmora_add_test(sim_framing_test SOURCES sim_framing_test.cpp LIBS corvane_core TIMEOUT 60)
velmora_add_test(sim_protocol_test SOURCES sim_protocol_test.cpp
  LIBS test_support X11::X11 TIMEOUT 180)
add_dependencies(sim_protocol_test corvane)
velmora_add_test(sim_link_test SOURCES sim_link_test.cpp
  LIBS test_support X11::X11 TIMEOUT 180)
add_dependencies(sim_link_test corvane)
velmora_add_test(sim_window_test SOURCES sim_window_test.cpp
  LIBS test_support X11::X11 TIMEOUT 180)
add_dependencies(sim_window_test corvane)
