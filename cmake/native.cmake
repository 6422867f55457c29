# What the Linux and the Windows programs share: platform/native, which
# prints docs/help.txt for --help (the text the manual's tests read too).
# Made into help_text.h in the calling directory's build folder.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PCX_SOURCE_DIR}/docs/help.txt)
file(READ ${PCX_SOURCE_DIR}/docs/help.txt PCX_HELP)
string(REPLACE "\\" "\\\\" PCX_HELP "${PCX_HELP}")
string(REPLACE "\"" "\\\"" PCX_HELP "${PCX_HELP}")
string(REPLACE "\n" "\\n\"\n    \"" PCX_HELP "${PCX_HELP}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/help_text.h @ONLY
  CONTENT "// Made by the build from docs/help.txt.\nstatic const char HELP_TEXT[] =\n    \"${PCX_HELP}\";\n")
set(PCX_NATIVE_SOURCES ${PCX_SOURCE_DIR}/platform/native/native.cpp)
# The DOS machine the hosts keep alike: with the file services of each host.
set(PCX_NATIVE_MACHINE_SOURCES ${PCX_SOURCE_DIR}/platform/native/machine.cpp)
# How a name is shown in a line: as given, or quoted.
list(APPEND PCX_NATIVE_SOURCES ${PCX_SOURCE_DIR}/platform/hosted/quoting.cpp)
# The command line: the options and the FILEs.
list(APPEND PCX_NATIVE_SOURCES ${PCX_SOURCE_DIR}/platform/hosted/options.cpp)
