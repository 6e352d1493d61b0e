# The localization plug-in liblocalize.so. Its objects are built once and also linked
# into its tests; only the names other plug-ins use are exported. Like every plug-in
# it links only the maths library: the core library and the robot-interface library
# are resolved from the process that loads it.
add_library(localize_objs OBJECT
  ${CMAKE_CURRENT_SOURCE_DIR}/seg.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ptrs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sdist.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/beam.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sonar.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/QvMonte.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/monteplugin.cpp)
set_target_properties(localize_objs PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(localize_objs PUBLIC
  ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/platform/qv/include
  ${CMAKE_SOURCE_DIR}/platform/tolvex/include)

add_library(localize SHARED $<TARGET_OBJECTS:localize_objs>)
target_include_directories(localize PUBLIC
  ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/platform/qv/include
  ${CMAKE_SOURCE_DIR}/platform/tolvex/include)
target_link_libraries(localize PRIVATE m)
