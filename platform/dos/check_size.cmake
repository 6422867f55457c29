# Prints the size of a .COM program and fails when the program with its data
# and stacks does not stay well within its one 64 KB segment.  The image is
# loaded at offset 100h; what follows it (.bss, stacks) ends at __stack_top,
# and DOS and the interrupts need room above that.
set(limit 61440)
file(SIZE ${COM} file_size)
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "([0-9a-fA-F]+) [A-Za-z] __stack_top" match "${symbols}")
if(NOT match)
  message(FATAL_ERROR "${ELF}: no __stack_top")
endif()
math(EXPR top "0x${CMAKE_MATCH_1}")
get_filename_component(name ${COM} NAME)
message(STATUS "${name}: ${file_size} bytes; with data and stacks it uses ${top} of the 65536 bytes of its segment (limit ${limit})")
if(top GREATER limit)
  message(FATAL_ERROR "${name} does not fit well within one 64 KB segment")
endif()
