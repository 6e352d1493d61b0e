# Tests of the localization plug-in: unit tests linking its objects with the two
# platform libraries, and an end-to-end run of the launcher against the simulator.
if(TARGET localize AND TARGET qv AND TARGET TolvexForVesk)
  foreach(t map sonar samples cycle script)
    velmora_add_test(monte_${t}_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/monte_${t}_test.cpp
      LIBS localize_objs qv TolvexForVesk test_support LABELS localize TIMEOUT 60)
  endforeach()
endif()
