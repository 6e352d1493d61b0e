# The panel plug-ins of the planner and the localization. Like the main window plug-in
# they link nothing: FLTK, the core and robot-interface libraries, the main window's
# frame and the planner's or the localization's symbols are resolved from the plug-ins
# already loaded into the process.
function(velmora_add_panel name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "lib")
  target_include_directories(${name} PRIVATE
    ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/platform/qv/include
    ${CMAKE_SOURCE_DIR}/platform/tolvex/include)
endfunction()

if(TARGET localize AND TARGET fltkwin)
  velmora_add_panel(flmonte ${CMAKE_CURRENT_LIST_DIR}/flmonte.cpp)
  add_dependencies(flmonte localize fltkwin)
endif()

if(TARGET grad AND TARGET fltkwin)
  velmora_add_panel(flgrad ${CMAKE_CURRENT_LIST_DIR}/flgrad.cpp
    ${CMAKE_CURRENT_LIST_DIR}/flgrad_common.cpp)
  velmora_add_panel(globalgrad ${CMAKE_CURRENT_LIST_DIR}/globalgrad.cpp
    ${CMAKE_CURRENT_LIST_DIR}/flgrad_common.cpp)
  add_dependencies(flgrad grad fltkwin)
  add_dependencies(globalgrad grad fltkwin)
endif()
