# What a user installs: the manual pages, the documentation, the Debian
# package made by CPack (`cpack -G DEB` in the build tree) and the DOS
# distribution (build/dist: a ZIP and a 1.44 MB FAT12 floppy image).
# The version is the project's, set once in the top-level CMakeLists.txt.

set(PCX_PACKAGE_NAME pcx-palette-tools)
set(PCX_PACKAGE_MAINTAINER "PCX palette tools maintainers <pcx-palette-tools@lists.example.org>")
set(PCX_SHARE_DIR share/${PCX_PACKAGE_NAME})
set(PCX_DOC_DIR share/doc/${PCX_PACKAGE_NAME})
set(PCX_DIST_DIR ${CMAKE_BINARY_DIR}/dist)

# ---- Manual pages ---------------------------------------------------------------
# One page describes the four tools; the other three names are links to it.
# Debian keeps pages compressed, and gzip -n leaves no time stamp in them.
set(man_dir ${CMAKE_BINARY_DIR}/man/man1)
configure_file(${CMAKE_SOURCE_DIR}/man/vcut.1.in ${CMAKE_BINARY_DIR}/man/vcut.1 @ONLY)
find_program(PCX_GZIP gzip REQUIRED)
set(man_pages ${man_dir}/vcut.1.gz)
set(man_commands
  COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
  COMMAND sh -c "'${PCX_GZIP}' -9nc '${CMAKE_BINARY_DIR}/man/vcut.1' >'${man_dir}/vcut.1.gz'")
set(linked_tools ${PCX_TOOLS})
list(REMOVE_ITEM linked_tools vcut)
foreach(tool ${linked_tools})
  list(APPEND man_pages ${man_dir}/${tool}.1.gz)
  list(APPEND man_commands COMMAND ${CMAKE_COMMAND} -E create_symlink vcut.1.gz ${man_dir}/${tool}.1.gz)
endforeach()
add_custom_command(OUTPUT ${man_pages} ${man_commands}
  DEPENDS ${CMAKE_BINARY_DIR}/man/vcut.1
  COMMENT "Compressing the manual page" VERBATIM)
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION share/man/man1)

# ---- Documentation --------------------------------------------------------------
# The README with the pictures it shows, the copyright file and, because the
# package is its own upstream, a Debian changelog as changelog.gz.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND sh -c "'${PCX_GZIP}' -9nc '${CMAKE_BINARY_DIR}/packaging/changelog' >'${CMAKE_BINARY_DIR}/packaging/changelog.gz'"
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
  ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${PCX_DOC_DIR})
# Debian's lint calls a static executable a bug unless the package says
# that it is meant so; the sanitizer build links dynamically and says nothing.
if(NOT PCX_SANITIZE)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION share/lintian/overrides RENAME ${PCX_PACKAGE_NAME})
endif()
# The README's pictures and the pages it links to.
file(GLOB doc_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.png ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${doc_pages} DESTINATION ${PCX_DOC_DIR}/docs)

# ---- The DOS distribution -------------------------------------------------------
# README.TXT and LICENSE.TXT in CR LF line ends, the four .COM programs beside
# them, packed as a ZIP and copied onto a 1.44 MB floppy image (mtools).  The
# package carries the programs and README.TXT in share/pcx-palette-tools/dos;
# its licence is the copyright file (a second licence file there is a lintian
# warning).
if(PCX_DOS)
  find_program(PCX_ZIP zip)
  find_program(PCX_MFORMAT mformat)
  find_program(PCX_MCOPY mcopy)
  set(readme_source ${CMAKE_BINARY_DIR}/packaging/README.TXT)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/README.TXT ${readme_source} @ONLY)
  set(stage ${PCX_DIST_DIR}/dos)
  set(coms)
  set(com_targets)
  foreach(name ${PCX_DOS_PROGRAMS})
    list(APPEND coms ${PCX_DOS_OUTPUT_DIR}/${name}.COM)
    list(APPEND com_targets ${name}_com)
  endforeach()
  set(outputs ${stage}/README.TXT ${stage}/LICENSE.TXT)
  set(PCX_DOS_ZIP ${PCX_DIST_DIR}/pcx-tools-dos-${PROJECT_VERSION}.zip)
  set(PCX_DOS_IMAGE ${PCX_DIST_DIR}/pcx-tools-dos.img)
  if(PCX_ZIP AND PCX_MFORMAT AND PCX_MCOPY)
    list(APPEND outputs ${PCX_DOS_ZIP} ${PCX_DOS_IMAGE})
  else()
    message(STATUS "zip or mtools missing: the DOS ZIP and floppy image are not made")
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DREADME=${readme_source} -DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE -DSTAGE=${stage}
      "-DCOMS=${coms}" -DZIP_FILE=${PCX_DOS_ZIP} -DIMAGE=${PCX_DOS_IMAGE}
      -DZIP=${PCX_ZIP} -DMFORMAT=${PCX_MFORMAT} -DMCOPY=${PCX_MCOPY}
      -P ${CMAKE_SOURCE_DIR}/cmake/dos_dist.cmake
    DEPENDS ${readme_source} ${CMAKE_SOURCE_DIR}/LICENSE ${coms} ${CMAKE_SOURCE_DIR}/cmake/dos_dist.cmake ${com_targets}
    COMMENT "Making the DOS distribution" VERBATIM)
  add_custom_target(dos_dist ALL DEPENDS ${outputs})
  install(FILES ${coms} ${stage}/README.TXT DESTINATION ${PCX_SHARE_DIR}/dos)
endif()

# ---- The Debian package ---------------------------------------------------------
# The host tools are linked statically, so dpkg-shlibdeps finds no shared
# library and the package depends on nothing; a dynamic build (the sanitizer
# build) gets its dependencies computed the same way.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PCX_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PCX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rescale the colour palette inside PCX images between 8 and 6 bits")
set(CPACK_PACKAGE_DESCRIPTION
"vcut, vwiden, ecut and ewidens rewrite, in place, the colour palette stored
inside a PCX image, rescaling every component between the 8-bit range 0-255
and the 6-bit range 0-63 of the VGA and EGA colour registers: vcut and vwiden
for 256-colour images, ecut and ewidens for 16-colour images. A file that is
no PCX image of the tool's kind, or whose palette is already converted, is
left alone without a word.

The package also holds the same tools as DOS programs (VCUT.COM and the
others) in /usr/share/pcx-palette-tools/dos, ready to copy to a DOS machine
or an emulator.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${PCX_DIST_DIR})
include(CPack)

if(BUILD_TESTING AND NOT PCX_SANITIZE)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/package ${CMAKE_BINARY_DIR}/tests/package)
endif()
