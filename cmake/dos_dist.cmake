# Makes the DOS distribution, run with cmake -P:
#   README   the README.TXT text, LF line ends, printable ASCII only
#   LICENSE  the LICENSE.TXT text, held to the same
#   STAGE    folder that receives README.TXT and LICENSE.TXT (CR LF) and the
#            programs
#   COMS     the .COM programs
#   ZIP_FILE, IMAGE   the ZIP and the floppy image to make
#   ZIP, MFORMAT, MCOPY   the tools; when one is missing only STAGE is filled
#
# DOS shows a text file in code page 437 and ends its lines with CR LF.
# Printable ASCII reads the same in every code page, so the text is held to
# it: a UTF-8 dash or quote would show as two or three strange characters.

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
set(names)
foreach(text_file README LICENSE)
  set(source ${${text_file}})
  set(name ${text_file}.TXT)
  file(READ ${source} text HEX)
  string(LENGTH "${text}" hex_length)
  math(EXPR last "${hex_length} - 2")
  set(line 1)
  foreach(i RANGE 0 ${last} 2)
    string(SUBSTRING "${text}" ${i} 2 byte)
    if(byte STREQUAL "0a")
      math(EXPR line "${line} + 1")
    elseif(byte STRLESS "20" OR byte STRGREATER "7e")
      message(FATAL_ERROR "${source}:${line}: byte 0x${byte} is no printable ASCII character")
    endif()
  endforeach()
  file(READ ${source} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${STAGE}/${name} "${text}")
  list(APPEND names ${name})
endforeach()
foreach(com ${COMS})
  get_filename_component(name ${com} NAME)
  file(COPY ${com} DESTINATION ${STAGE})
  list(APPEND names ${name})
endforeach()

if(NOT ZIP OR NOT MFORMAT OR NOT MCOPY)
  return()
endif()

file(REMOVE ${ZIP_FILE} ${IMAGE})
# -X: no Unix owner or permission fields, which DOS unzip tools do not know.
execute_process(COMMAND ${ZIP} -q -X ${ZIP_FILE} ${names}
  WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zip failed: ${status}")
endif()

# A standard 1.44 MB floppy (80 tracks, 2 heads, 18 sectors of 512 bytes,
# FAT12), with a fixed serial number so that two builds of the same files
# differ only in the files' dates.  MTOOLS_NO_VFAT keeps the directory to
# plain 8.3 entries, as DOS writes them.
set(ENV{MTOOLS_NO_VFAT} 1)
set(ENV{MTOOLS_SKIP_CHECK} 1)
execute_process(COMMAND ${MFORMAT} -C -i ${IMAGE} -f 1440 -v PCXTOOLS -N 50435854 ::
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mformat failed: ${status}")
endif()
foreach(name ${names})
  execute_process(COMMAND ${MCOPY} -i ${IMAGE} -m ${STAGE}/${name} ::/${name}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "mcopy of ${name} failed: ${status}")
  endif()
endforeach()
