# The Windows programs (vcut.exe ...) and their ZIP, made by a build of their
# own with the mingw-w64 cross compiler when it is installed
# (g++-mingw-w64-x86-64-posix); without it they are left out and the wine
# suite says why.  -DPCX_WINDOWS=OFF leaves them and their suite out on
# purpose.  PCX_WINDOWS_DIR is where the programs are made.
option(PCX_WINDOWS "Build the Windows programs when mingw-w64 is installed" ON)
set(PCX_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)

# A function, so that its variables stay its own.
function(pcx_add_windows_build)
  if(NOT PCX_WINDOWS OR PCX_SANITIZE)
    return()
  endif()
  find_program(PCX_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  if(NOT PCX_MINGW_CXX)
    return()
  endif()

  # The inner build runs only when a file it reads changed: every file of the
  # folders it compiles, found again at each build, so that a new file counts
  # too.  The list itself is a dependency, so that a removed file counts as well.
  set(sources)
  foreach(folder palette runtime tools platform/hosted platform/windows packaging/windows)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*)
    list(APPEND sources ${found})
  endforeach()
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*.h ${CMAKE_SOURCE_DIR}/docs/help.txt
    ${CMAKE_SOURCE_DIR}/tests/windows/*.cpp ${CMAKE_SOURCE_DIR}/cmake/*.cmake ${CMAKE_SOURCE_DIR}/cmake/check_host*)
  list(APPEND sources ${found})
  list(SORT sources)
  string(REPLACE ";" "\n" listing "${sources}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/windows_sources.txt CONTENT "${listing}\n")

  include(ExternalProject)
  string(REPLACE ";" "|" tools "${PCX_TOOLS}")
  set(outputs ${PCX_WINDOWS_DIR}/wintest.exe ${CMAKE_BINARY_DIR}/dist/pcx-tools-windows-${PROJECT_VERSION}.zip)
  foreach(tool ${PCX_TOOLS})
    list(APPEND outputs ${PCX_WINDOWS_DIR}/${tool}.exe)
  endforeach()
  ExternalProject_Add(windows_programs
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/platform/windows
    BINARY_DIR ${PCX_WINDOWS_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=Release -DPCX_VERSION=${PROJECT_VERSION} -DPCX_TOOLS=${tools}
      -DPCX_DIST_DIR=${CMAKE_BINARY_DIR}/dist
    LIST_SEPARATOR |
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${outputs}
    USES_TERMINAL_BUILD ON)
  ExternalProject_Add_StepDependencies(windows_programs build ${sources} ${CMAKE_BINARY_DIR}/windows_sources.txt)
endfunction()
pcx_add_windows_build()
