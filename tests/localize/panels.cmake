# End-to-end tests of the panel plug-ins: the real client (launcher, main window,
# planner, localization, panels and a probe plug-in) against the simulator under Xvfb.
if(TARGET fltkwin_session AND (TARGET flmonte OR TARGET flgrad))
  # Writes the planner's and the localization's settings to "panels_probe.txt".
  add_library(panels_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/panels_probe.cpp)
  set_target_properties(panels_probe PROPERTIES PREFIX "lib")
  target_include_directories(panels_probe PRIVATE
    ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/platform/qv/include
    ${CMAKE_SOURCE_DIR}/platform/tolvex/include)

  set(panels_tests)
  if(TARGET flmonte AND TARGET flgrad)
    list(APPEND panels_tests flmonte flgrad)
  endif()
  if(TARGET globalgrad)
    list(APPEND panels_tests globalgrad)
  endif()
  foreach(t ${panels_tests})
    velmora_add_test(panels_${t}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels_${t}_test.cpp
      LIBS fltkwin_session LABELS panels e2e TIMEOUT 120)
    target_include_directories(panels_${t}_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/fltkwin)
    add_dependencies(panels_${t}_test panels_probe fltkwin fltkwin_probe launcher corvane)
    foreach(lib grad localize flmonte flgrad globalgrad)
      if(TARGET ${lib})
        add_dependencies(panels_${t}_test ${lib})
      endif()
    endforeach()
  endforeach()
endif()
