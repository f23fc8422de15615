# SPDX-License-Identifier: MIT
# The web console of `kreader serve`, built into the tool where cpp-httplib is installed
# (Debian's libcpp-httplib-dev, found through pkg-config). Without it the tool builds all the
# same and `kreader serve` says that it was built without the console. The pages, styles and
# scripts of www/ are compiled into the program: the console needs no file and no network.
option(KREADER_CONSOLE "build the web console of kreader serve where cpp-httplib is found" ON)
if(NOT KREADER_CONSOLE OR WIN32)
  return()
endif()
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(KREADER_HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
endif()
if(NOT KREADER_HTTPLIB_FOUND)
  message(STATUS "cpp-httplib not found: kreader serve is built without the web console "
                 "(scripts/install-deps --console installs it)")
  return()
endif()
message(STATUS "kreader serve: the web console, with cpp-httplib ${KREADER_HTTPLIB_VERSION}")
file(GLOB KREADER_CONSOLE_ASSETS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/www/*)
file(GLOB KREADER_CONSOLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set(KREADER_CONSOLE_EMBEDDED ${PROJECT_BINARY_DIR}/generated/console_assets.cpp)
string(REPLACE ";" "|" KREADER_CONSOLE_FILES "${KREADER_CONSOLE_ASSETS}")
add_custom_command(OUTPUT ${KREADER_CONSOLE_EMBEDDED}
  COMMAND ${CMAKE_COMMAND} -DOUT=${KREADER_CONSOLE_EMBEDDED}
          -DFILES=${KREADER_CONSOLE_FILES} -P ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  DEPENDS ${KREADER_CONSOLE_ASSETS} ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  COMMENT "Embedding the web console's pages" VERBATIM)
target_sources(kreader-tool PRIVATE ${KREADER_CONSOLE_SOURCES} ${KREADER_CONSOLE_EMBEDDED})
target_include_directories(kreader-tool PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(kreader-tool PRIVATE KREADER_CONSOLE=1)
target_link_libraries(kreader-tool PRIVATE PkgConfig::KREADER_HTTPLIB)
