# The simulator program: the X-free link and packet layers join the models'
# library; the window, the link's sockets and the main loop make the program.
target_sources(corvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comm-rw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comm-pac.cpp
)

find_package(X11 REQUIRED)
find_path(MOTIF_INCLUDE_DIR Xm/Xm.h REQUIRED)
find_library(MOTIF_LIBRARY Xm REQUIRED)

add_executable(corvane
  ${CMAKE_CURRENT_LIST_DIR}/toplevel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comm-srv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comm-sun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdisp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mdisp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mtfdisp.cpp
)
target_include_directories(corvane PRIVATE ${MOTIF_INCLUDE_DIR} ${X11_INCLUDE_DIR})
target_link_libraries(corvane PRIVATE corvane_core ${MOTIF_LIBRARY}
  X11::Xt X11::X11 X11::Xext X11::Xpm X11::SM X11::ICE)
