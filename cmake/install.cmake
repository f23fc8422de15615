# SPDX-License-Identifier: MIT
# What `cmake --install` puts where: the header, the library, a pkg-config file, a CMake package
# (find_package(kreader) -> kreader::kreader) and the tools; on Linux also the udev rule and the
# man pages, on Windows the DLL's import libraries and its separate debug data. Everything goes
# below the prefix installed to (`cmake --install --prefix DIR`), except a directory given as an
# absolute path. Nothing is written into the build tree at install time.
include(CMakePackageConfigHelpers)

set(KREADER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kreader)

if(WIN32)
  # The Windows layout: bin/kreader.dll (and its debug data kreader.dll.debug, which the DLL's
  # debug link names), lib/libkreader.dll.a for MinGW and lib/kreader.lib for other linkers.
  install(TARGETS kreader EXPORT kreaderTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${KREADER_DLL_DEBUG} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KREADER_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
else()
  # The tool finds the library beside it wherever the tree is installed or moved to: its runpath
  # is the library directory relative to the program's own ($ORIGIN/../lib). A runpath (not an
  # rpath) still gives way to LD_LIBRARY_PATH.
  option(KREADER_INSTALL_RUNPATH "Give the installed tools a runpath to the installed library" ON)
  if(KREADER_INSTALL_RUNPATH AND KREADER_PROGRAMS)
    file(RELATIVE_PATH _kreader_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(kreader-tool PROPERTIES INSTALL_RPATH "$ORIGIN/${_kreader_bin_to_lib}")
    target_link_options(kreader-tool PRIVATE -Wl,--enable-new-dtags)
  endif()
  install(TARGETS kreader EXPORT kreaderTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
if(KREADER_PROGRAMS)
  install(TARGETS kreader-tool kreader-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES include/kreader.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

install(EXPORT kreaderTargets NAMESPACE kreader:: DESTINATION ${KREADER_CMAKE_DIR}
  COMPONENT Development)
configure_package_config_file(cmake/kreaderConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kreaderConfig.cmake INSTALL_DESTINATION ${KREADER_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kreaderConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kreaderConfig.cmake
              ${PROJECT_BINARY_DIR}/kreaderConfigVersion.cmake
  DESTINATION ${KREADER_CMAKE_DIR} COMPONENT Development)

# pkg-config: written when the build is configured. Installed below the prefix, its paths are
# relative to the file's own directory (${pcfiledir}), so that it names whatever prefix the tree
# was installed to or moved to, and a tree staged with DESTDIR works as it is; a directory
# configured as an absolute path is written as it is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KREADER_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KREADER_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  # lib/pkgconfig -> ../..; lib/x86_64-linux-gnu/pkgconfig -> ../../..
  file(RELATIVE_PATH _kreader_pc_up "/-/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/-")
  string(REGEX REPLACE "/$" "" _kreader_pc_up "${_kreader_pc_up}")
  set(KREADER_PC_PREFIX "\${pcfiledir}/${_kreader_pc_up}")
  set(KREADER_PC_LIBDIR "\${exec_prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KREADER_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KREADER_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(KREADER_PC_VERSION ${PROJECT_VERSION})
configure_file(cmake/kreader.pc.in ${PROJECT_BINARY_DIR}/kreader.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kreader.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)

if(NOT WIN32)
  # The udev rule: lib/udev/rules.d below the prefix by default, which is udev's own directory
  # for the prefix /usr (udev reads no other prefix's); an absolute directory is taken as it is
  # (/etc/udev/rules.d for a local rule), and an empty value installs no rule. A string, not a
  # path: CMake would turn a relative path given on the command line into an absolute one.
  set(KREADER_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
      "Where the udev rule for USB HID readers is installed: below the prefix unless absolute, none if empty")
  if(KREADER_UDEV_RULES_DIR)
    install(FILES packaging/60-kreader.rules DESTINATION ${KREADER_UDEV_RULES_DIR})
  endif()
  # The manual pages: the hand-written prose of packaging/man/*.h2m around the programs' own help
  # (kreader --help-all, kreader-sim --help), made by help2man at build time, so that the pages
  # list every command, option and card kind the programs have.
  find_program(KREADER_HELP2MAN help2man)
  if(KREADER_HELP2MAN AND KREADER_PROGRAMS)
    set(KREADER_MAN_PAGES "")
    foreach(page kreader kreader-sim)
      if(page STREQUAL kreader)
        set(program kreader-tool)
        set(help --help-all)
      else()
        set(program kreader-sim)
        set(help --help)
      endif()
      set(out ${PROJECT_BINARY_DIR}/man/${page}.1)
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${KREADER_HELP2MAN} --no-info --no-discard-stderr --help-option=${help}
                --version-option=--version --section=1
                --include=${PROJECT_SOURCE_DIR}/packaging/man/${page}.h2m
                --output=${out} $<TARGET_FILE:${program}>
        DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/man/${page}.h2m
        COMMENT "Writing the manual page ${page}.1"
        VERBATIM)
      list(APPEND KREADER_MAN_PAGES ${out})
    endforeach()
    add_custom_target(kreader-man ALL DEPENDS ${KREADER_MAN_PAGES})
    install(FILES ${KREADER_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  elseif(KREADER_PROGRAMS)
    message(WARNING "help2man not found (Debian: help2man): the manual pages are not made")
  endif()
endif()
