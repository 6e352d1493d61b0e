# velmora_add_test(<name> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>] [TIMEOUT <s>])
# One GoogleTest program, registered with CTest. Tests find the built programs and the
# bundled data through the environment CTest gives them.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

function(velmora_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "VELMORA_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VELMORA_LIB_DIR=${CMAKE_BINARY_DIR}/lib;VELMORA_DATA_DIR=${VELMORA_DATA_DIR};VELMORA_ARTIFACT_DIR=${CMAKE_BINARY_DIR}/artifacts")
endfunction()
