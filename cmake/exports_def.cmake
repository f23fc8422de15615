# The library's export lists, written from the public header: every KR_API function under its
# plain name. kreader_write_def writes the module-definition file of the DLL, and
# kreader_write_version_script the linker version script of the shared library, which exports
# those functions and nothing else (no C++ runtime template or typeinfo that the code happens to
# instantiate). Both files are rewritten only when their content changes, so that an unrelated
# edit of the header relinks nothing.

# Sets <names_var> to the functions the header exports and <slots_var> to their argument slot
# counts, in the same order.
function(kreader_header_exports header names_var slots_var)
  file(READ "${header}" text)
  string(REGEX REPLACE "[\r\n]+" " " text "${text}")
  string(REGEX MATCHALL "KR_API[^;{]*KR_CALL[ ]+[A-Za-z0-9_]+[ ]*\\([^)]*\\)" decls "${text}")
  set(names)
  set(slot_counts)
  foreach(d IN LISTS decls)
    string(REGEX REPLACE ".*KR_CALL[ ]+([A-Za-z0-9_]+)[ ]*\\(.*" "\\1" name "${d}")
    string(REGEX REPLACE ".*\\((.*)\\)" "\\1" params "${d}")
    string(STRIP "${params}" params)
    if(params STREQUAL "" OR params STREQUAL "void")
      set(slots 0)
    else()
      string(REGEX MATCHALL "," commas "${params}")
      list(LENGTH commas slots)
      math(EXPR slots "${slots} + 1")
    endif()
    list(APPEND names ${name})
    list(APPEND slot_counts ${slots})
  endforeach()
  list(LENGTH names count)
  if(count LESS 265)
    message(FATAL_ERROR "only ${count} exports found in ${header}")
  endif()
  set(${names_var} ${names} PARENT_SCOPE)
  set(${slots_var} ${slot_counts} PARENT_SCOPE)
endfunction()

function(_kreader_write_if_changed out content)
  file(WRITE "${out}.tmp" "${content}")
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  file(REMOVE "${out}.tmp")
endfunction()

# On 32-bit Windows the exports are __stdcall, whose symbols carry "@" and the argument bytes (4
# per slot); the linker's --kill-at exports them without it, and the import library maps the
# decorated names that callers compiled against the header use to the plain ones. A count that
# disagrees with the code fails the link (the decorated symbol would not exist).
function(kreader_write_def header out decorate)
  kreader_header_exports("${header}" names slot_counts)
  set(def "LIBRARY kreader.dll\nEXPORTS\n")
  foreach(name slots IN ZIP_LISTS names slot_counts)
    if(decorate)
      math(EXPR bytes "${slots} * 4")
      string(APPEND def "    ${name}@${bytes}\n")
    else()
      string(APPEND def "    ${name}\n")
    endif()
  endforeach()
  _kreader_write_if_changed("${out}" "${def}")
endfunction()

# An unversioned script (no version node): the symbols stay as plain as those of the releases
# before it, so programs linked against either find them.
function(kreader_write_version_script header out)
  kreader_header_exports("${header}" names slot_counts)
  set(map "{\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND map "    ${name};\n")
  endforeach()
  string(APPEND map "  local:\n    *;\n};\n")
  _kreader_write_if_changed("${out}" "${map}")
endfunction()
