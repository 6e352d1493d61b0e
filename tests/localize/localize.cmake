# Tests of the localization plug-in: unit tests linking its objects with the two
# platform libraries, and an end-to-end run of the launcher against the simulator.
if(TARGET localize AND TARGET qv AND TARGET TolvexForVesk)
  foreach(t map sonar samples cycle script)
    velmora_add_test(monte_${t}_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/monte_${t}_test.cpp
      LIBS localize_objs qv TolvexForVesk test_support LABELS localize TIMEOUT 60)
  endforeach()

  # The end-to-end test loads the plug-in and a probe plug-in into the launcher, which
  # talks to the simulator on a free port.
  add_library(monte_probe MODULE ${CMAKE_CURRENT_SOURCE_DIR}/monte_probe.cpp)
  set_target_properties(monte_probe PROPERTIES PREFIX "lib")
  target_include_directories(monte_probe PRIVATE
    ${CMAKE_SOURCE_DIR}/platform/qv/include
    ${CMAKE_SOURCE_DIR}/platform/tolvex/include)
  velmora_add_test(monte_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/monte_e2e_test.cpp
    LIBS test_support LABELS localize e2e TIMEOUT 120)
  add_dependencies(monte_e2e_test localize monte_probe)
  foreach(program launcher corvane)
    if(TARGET ${program})
      add_dependencies(monte_e2e_test ${program})
    endif()
  endforeach()
endif()
