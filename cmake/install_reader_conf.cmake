# SPDX-License-Identifier: MIT
# Run by `cmake --install`: writes pcscd's sample configuration (pcsc/reader.conf.in) straight to
# its place, since the handler's path that it names depends on the prefix installed to, which is
# known only now. Its directory is the prefix's sysconf directory by GNUInstallDirs' rule applied
# to that prefix: /etc for / and /usr (where pcscd reads it), /etc/opt/P for /opt/P, else
# PREFIX/etc; an absolute CMAKE_INSTALL_SYSCONFDIR is taken as it is.
# In: KREADER_CONF_TEMPLATE, KREADER_SYSCONFDIR (as configured), KREADER_IFD_DIR (relative).
set(_kreader_sysconf "${KREADER_SYSCONFDIR}")
if(IS_ABSOLUTE "${_kreader_sysconf}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
  set(_kreader_sysconf "/${_kreader_sysconf}")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/" AND NOT CMAKE_INSTALL_PREFIX MATCHES "^/opt/homebrew/")
  set(_kreader_sysconf "/${_kreader_sysconf}${CMAKE_INSTALL_PREFIX}")
else()
  set(_kreader_sysconf "${CMAKE_INSTALL_PREFIX}/${_kreader_sysconf}")
endif()
set(KREADER_PCSC_CONF_DIR "${_kreader_sysconf}/reader.conf.d")
set(KREADER_IFD_PATH "${CMAKE_INSTALL_PREFIX}/${KREADER_IFD_DIR}/libifdkreader.so")
set(_kreader_conf "$ENV{DESTDIR}${KREADER_PCSC_CONF_DIR}/kreader")
message(STATUS "Installing: ${_kreader_conf}")
file(READ "${KREADER_CONF_TEMPLATE}" _kreader_template)
file(CONFIGURE OUTPUT "${_kreader_conf}" CONTENT "${_kreader_template}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_kreader_conf}")
