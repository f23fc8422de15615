# SPDX-License-Identifier: MIT
# Windows (MinGW-w64) builds: kreader.dll with its import libraries and its debug data. Included
# by the top-level CMakeLists.txt, which defines the programs and picks the tests (tests/windows,
# run under Wine) for both platforms.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KREADER_STDCALL ON)  # exports are callee-pops under plain names
else()
  set(KREADER_STDCALL OFF)  # one calling convention
endif()
set(KREADER_DEF ${CMAKE_CURRENT_BINARY_DIR}/kreader.def)
kreader_write_def(${PROJECT_SOURCE_DIR}/include/kreader.h ${KREADER_DEF} ${KREADER_STDCALL})

# For every target of the project (kreader_flags): the C runtime's own printf knows no %zu;
# MinGW's ISO one does. GCC still checks the format attributes against the runtime's, so the
# format warnings are left to the Linux builds, which check the same code. localtime_r comes with
# the POSIX thread-safe functions. The C and C++ runtimes and winpthread are linked in, so the
# DLL and the programs need nothing beside the system's own DLLs.
target_compile_definitions(kreader_flags INTERFACE __USE_MINGW_ANSI_STDIO=1
  _POSIX_THREAD_SAFE_FUNCTIONS)
target_compile_options(kreader_flags INTERFACE -Wno-format)
target_link_options(kreader_flags INTERFACE -static)
# The version resource (Explorer's Details tab, GetFileVersionInfo) carries the project's version.
configure_file(${PROJECT_SOURCE_DIR}/cmake/kreader.rc.in ${CMAKE_CURRENT_BINARY_DIR}/kreader.rc @ONLY)
target_sources(kreader PRIVATE ${KREADER_DEF} ${CMAKE_CURRENT_BINARY_DIR}/kreader.rc)
# kreader.dll and the MinGW import library libkreader.dll.a.
set_target_properties(kreader PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
target_link_libraries(kreader PRIVATE ws2_32 setupapi hid)
if(KREADER_STDCALL)
  target_link_options(kreader PRIVATE -Wl,--kill-at)
endif()

# The debug data, most of it the static C++ runtime's, and the symbol table go to
# kreader.dll.debug beside the DLL, which names it in its .gnu_debuglink section for debuggers to
# find; the DLL keeps what is loaded (its exports are in its export table, not the symbols).
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "no objcopy of the MinGW-w64 binutils was found")
endif()
set(KREADER_DLL_DEBUG ${CMAKE_CURRENT_BINARY_DIR}/kreader.dll.debug)
add_custom_command(TARGET kreader POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:kreader> ${KREADER_DLL_DEBUG}
  COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${KREADER_DLL_DEBUG}
          $<TARGET_FILE:kreader>
  VERBATIM)

# The import libraries come from the .def file: the linker's own would name the 32-bit symbols
# without their decoration, which callers compiled against the header (__stdcall) do not use.
# libkreader.dll.a for MinGW, from binutils' dlltool. kreader.lib, under the name other linkers
# look for, is in the short import format (llvm-dlltool): binutils' long format holds objects
# that carry no safe-exception-handler mark, and a 32-bit image linked with /SAFESEH (lld-link's
# and MSVC's default) refuses them.
find_program(KREADER_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool REQUIRED)
find_program(KREADER_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED)
set(KREADER_DLLTOOL_FLAGS)
if(KREADER_STDCALL)
  set(KREADER_DLLTOOL_FLAGS --kill-at)
  set(KREADER_LLVM_DLLTOOL_FLAGS -m i386 -k)
else()
  set(KREADER_LLVM_DLLTOOL_FLAGS -m i386:x86-64)
endif()
set(KREADER_IMPORT_LIB ${CMAKE_CURRENT_BINARY_DIR}/kreader.lib)
add_custom_command(TARGET kreader POST_BUILD
  COMMAND ${KREADER_DLLTOOL} ${KREADER_DLLTOOL_FLAGS} -d ${KREADER_DEF} -D kreader.dll
          -l ${CMAKE_CURRENT_BINARY_DIR}/libkreader.dll.a
  COMMAND ${KREADER_LLVM_DLLTOOL} ${KREADER_LLVM_DLLTOOL_FLAGS} -d ${KREADER_DEF} -D kreader.dll
          -l ${KREADER_IMPORT_LIB}
  VERBATIM)
