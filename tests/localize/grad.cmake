# Tests of the gradient path planner: unit tests that link the plug-in with the two
# platform libraries, and one end-to-end run of the launcher against the simulator.
if(TARGET grad AND TARGET qv AND TARGET TolvexForVesk)
  foreach(t wave path plan)
    velmora_add_test(grad_${t}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/grad_${t}_test.cpp
      LIBS grad qv TolvexForVesk test_support LABELS grad TIMEOUT 60)
  endforeach()
endif()

if(TARGET grad AND TARGET launcher AND TARGET corvane)
  velmora_add_test(grad_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/grad_e2e_test.cpp
    LIBS test_support LABELS grad e2e TIMEOUT 120)
  add_dependencies(grad_e2e_test grad launcher corvane)
endif()
