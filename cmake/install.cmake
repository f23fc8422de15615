# What `cmake --install` puts where: the header, the versioned library, a pkg-config file, a CMake
# package (find_package(kreader) -> kreader::kreader), the tools, the udev rule and the man pages.
include(CMakePackageConfigHelpers)

set(KREADER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kreader)

# The tool finds the library beside it wherever the tree is installed or moved to: its runpath is
# the library directory relative to the program's own ($ORIGIN/../lib). A runpath (not an rpath)
# still gives way to LD_LIBRARY_PATH.
option(KREADER_INSTALL_RUNPATH "Give the installed tools a runpath to the installed library" ON)
if(KREADER_INSTALL_RUNPATH)
  file(RELATIVE_PATH _kreader_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(kreader-tool PROPERTIES INSTALL_RPATH "$ORIGIN/${_kreader_bin_to_lib}")
  target_link_options(kreader-tool PRIVATE -Wl,--enable-new-dtags)
endif()

# udev reads its rules only from its own directories (not PREFIX/lib/udev for a prefix other
# than /usr); ask udev where that is. An empty value installs no rule.
if(NOT DEFINED CACHE{KREADER_UDEV_RULES_DIR})
  set(_kreader_udev_rules /usr/lib/udev/rules.d)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(_kreader_udevdir udev udevdir)
    if(_kreader_udevdir)
      set(_kreader_udev_rules ${_kreader_udevdir}/rules.d)
    endif()
  endif()
endif()
set(KREADER_UDEV_RULES_DIR "${_kreader_udev_rules}" CACHE PATH
    "Where the udev rule for USB HID readers is installed (empty: not installed)")

install(TARGETS kreader EXPORT kreaderTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kreader-tool kreader-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/kreader.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

install(EXPORT kreaderTargets NAMESPACE kreader:: DESTINATION ${KREADER_CMAKE_DIR}
  COMPONENT Development)
configure_package_config_file(cmake/kreaderConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kreaderConfig.cmake INSTALL_DESTINATION ${KREADER_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kreaderConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kreaderConfig.cmake
              ${PROJECT_BINARY_DIR}/kreaderConfigVersion.cmake
  DESTINATION ${KREADER_CMAKE_DIR} COMPONENT Development)

# pkg-config: written at install time, so that it names the prefix installed to (`cmake --install
# --prefix DIR`) and not only the one configured; paths below ${prefix} stay relative to it, so
# PKG_CONFIG_SYSROOT_DIR and --define-prefix work on a staged tree.
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(_kreader_pc_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(_kreader_pc_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
install(CODE "
  set(KREADER_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(KREADER_PC_LIBDIR [[${_kreader_pc_LIBDIR}]])
  set(KREADER_PC_INCLUDEDIR [[${_kreader_pc_INCLUDEDIR}]])
  set(KREADER_PC_VERSION ${PROJECT_VERSION})
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/kreader.pc.in]] [[${PROJECT_BINARY_DIR}/kreader.pc]]
                 @ONLY)
" COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/kreader.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)

if(KREADER_UDEV_RULES_DIR)
  install(FILES packaging/60-kreader.rules DESTINATION ${KREADER_UDEV_RULES_DIR})
endif()
install(FILES packaging/man/kreader.1 packaging/man/kreader-sim.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
