# The Windows programs (vcut.exe ...) and their ZIP, made by a build of their
# own with the mingw-w64 cross compiler when it is installed
# (g++-mingw-w64-x86-64-posix); without it they are left out and the wine
# suite says why.  PCX_WINDOWS_DIR is where the programs are made.
set(PCX_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
find_program(PCX_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(PCX_MINGW_CXX AND NOT PCX_SANITIZE)
  include(ExternalProject)
  string(REPLACE ";" "|" tools "${PCX_TOOLS}")
  ExternalProject_Add(windows_programs
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/platform/windows
    BINARY_DIR ${PCX_WINDOWS_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=Release -DPCX_VERSION=${PROJECT_VERSION} -DPCX_TOOLS=${tools}
      -DPCX_DIST_DIR=${CMAKE_BINARY_DIR}/dist
    LIST_SEPARATOR |
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
endif()
