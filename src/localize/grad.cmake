# The gradient path planner plug-in libgrad.so. Like the main window plug-in it links
# neither platform library: the core and robot-interface symbols come from the process.
add_library(grad SHARED
  ${CMAKE_CURRENT_LIST_DIR}/QvGrad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QvGradWave.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QvGradPath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QvGradActions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gradplugin.cpp)
target_include_directories(grad PUBLIC
  ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/platform/qv/include
  ${CMAKE_SOURCE_DIR}/platform/tolvex/include)
target_link_libraries(grad PRIVATE m)
# GCC leaves float-to-int conversions that overflow out of -fsanitize=undefined; the
# planner converts millimetres and radii that scripts set, so its sanitizer build
# catches those too.
if(VELMORA_SANITIZE)
  target_compile_options(grad PRIVATE -fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow)
endif()
