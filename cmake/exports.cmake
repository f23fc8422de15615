# SPDX-License-Identifier: MIT
# The export table: the public header, read once. include/kreader.h is the hand-written,
# documented source of every export; everything else that lists the exports is written from it
# here:
#   - the export layer, src/api/Untinterface.cpp's forwarders (kreader_write_forwarders);
#   - the module-definition file of the DLL and the version script of the shared library;
#   - the table the tests and the Python binding check themselves against (kreader_write_table:
#     exports.tsv, one export a line) and the binding's signature table (kreader_write_python).
# Every file is rewritten only when its content changes, so that an edit of the header's comments
# rebuilds nothing. Also runs as a script: cmake -DHEADER=... -DPYTHON_OUT=... -P exports.cmake
# writes the binding's table (the binding's check compares its checked-in copy with it).

# Reads the header into the table: <prefix>_NAMES (the exports in header order), and per name
# <prefix>_RET_<name>, <prefix>_TYPES_<name> and <prefix>_PARAMS_<name> (lists, one item per
# argument slot; no items for "(void)").
function(kreader_read_exports header prefix)
  file(READ "${header}" text)
  # Comments and preprocessor lines first: what remains holds only the declarations.
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" text "${text}")
  string(REGEX REPLACE "[\r\n\t]+" " " text "${text}")
  string(REGEX MATCHALL "KR_API[ ]+[A-Za-z_ ]+[ ]+KR_CALL[ ]+[A-Za-z0-9_]+[ ]*\\([^)]*\\)[ ]*;"
         decls "${text}")
  set(names)
  foreach(d IN LISTS decls)
    string(REGEX REPLACE "^KR_API[ ]+([A-Za-z_ ]+)[ ]+KR_CALL.*" "\\1" ret "${d}")
    string(REGEX REPLACE ".*KR_CALL[ ]+([A-Za-z0-9_]+)[ ]*\\(.*" "\\1" name "${d}")
    string(REGEX REPLACE ".*\\((.*)\\).*" "\\1" params "${d}")
    string(STRIP "${params}" params)
    set(types)
    set(pnames)
    if(NOT params STREQUAL "" AND NOT params STREQUAL "void")
      string(REPLACE "," ";" items "${params}")
      foreach(p IN LISTS items)
        string(STRIP "${p}" p)
        string(REGEX REPLACE " +" " " p "${p}")
        if(NOT p MATCHES "^(.*[ *])([A-Za-z_][A-Za-z0-9_]*)$")
          message(FATAL_ERROR "${header}: ${name}: an argument without a name: '${p}'")
        endif()
        string(STRIP "${CMAKE_MATCH_1}" type)
        string(REPLACE " *" "*" type "${type}")
        list(APPEND types "${type}")
        list(APPEND pnames "${CMAKE_MATCH_2}")
      endforeach()
    endif()
    string(STRIP "${ret}" ret)
    list(APPEND names ${name})
    set(${prefix}_RET_${name} "${ret}" PARENT_SCOPE)
    set(${prefix}_TYPES_${name} "${types}" PARENT_SCOPE)
    set(${prefix}_PARAMS_${name} "${pnames}" PARENT_SCOPE)
  endforeach()
  list(LENGTH names count)
  if(count LESS 265)
    message(FATAL_ERROR "only ${count} exports found in ${header}")
  endif()
  set(${prefix}_NAMES ${names} PARENT_SCOPE)
endfunction()

# The library function an export forwards to: its name without KR_ and without underscores, the
# family tag in front written as the library's functions spell it (ISO15693 -> Iso15693, NTag ->
# Ntag, ...; the other tags stay: AT88RF020, SR176, ZT3M), and a later part in capital letters
# alone (an abbreviation) with a capital and small letters: KR_ISO15693_Write_AFI ->
# kr::Iso15693WriteAfi, KR_TypeA_COS -> kr::TypeACos, DES3_CBC -> kr::Des3Cbc,
# KR_GetReaderSerial -> kr::GetReaderSerial.
set(KREADER_FAMILY_TAGS ISO15693=Iso15693 MFP=Mfp TOPAZ=Topaz NTag=Ntag SAM=Sam SLE=Sle FM=Fm
    NDEF=Ndef ST25DV=St25dv DES=Des DES3=Des3)
function(kreader_export_impl name out)
  string(REGEX REPLACE "^KR_" "" rest "${name}")
  string(REPLACE "_" ";" parts "${rest}")
  set(impl "")
  set(first ON)
  foreach(part IN LISTS parts)
    if(first)
      foreach(tag IN LISTS KREADER_FAMILY_TAGS)
        if(tag MATCHES "^${part}=(.*)$")
          set(part "${CMAKE_MATCH_1}")
          break()
        endif()
      endforeach()
    elseif(part MATCHES "^[A-Z][A-Z]+$")
      string(SUBSTRING "${part}" 0 1 head)
      string(SUBSTRING "${part}" 1 -1 tail)
      string(TOLOWER "${tail}" tail)
      set(part "${head}${tail}")
    endif()
    string(APPEND impl "${part}")
    set(first OFF)
  endforeach()
  set(${out} "${impl}" PARENT_SCOPE)
endfunction()

function(_kreader_write_if_changed out content)
  file(WRITE "${out}.tmp" "${content}")
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  file(REMOVE "${out}.tmp")
endfunction()

# The export layer: one forwarder per export to kr::<impl> (src/api/exports_impl.h declares them
# all). A caller's unsigned char* goes on as kr::Caller: an Out of the size the header promises
# where the library takes reply data, the plain pointer where it takes one byte or reads input.
function(kreader_write_forwarders header out)
  kreader_read_exports("${header}" E)
  set(c "// SPDX-License-Identifier: MIT\n// Written by cmake/exports.cmake from include/kreader.h: one forwarder per export.\n")
  string(APPEND c "#include \"kreader.h\"\n#include \"api/exports_impl.h\"\n\nextern \"C\" {\n\n")
  foreach(name IN LISTS E_NAMES)
    kreader_export_impl(${name} impl)
    set(decl "")
    set(args "")
    foreach(type pname IN ZIP_LISTS E_TYPES_${name} E_PARAMS_${name})
      if(decl)
        string(APPEND decl ", ")
        string(APPEND args ", ")
      endif()
      string(APPEND decl "${type} ${pname}")
      if(type STREQUAL "unsigned char*")
        string(APPEND args "kr::Caller{${pname}}")
      else()
        string(APPEND args "${pname}")
      endif()
    endforeach()
    if(NOT decl)
      set(decl "void")
    endif()
    string(APPEND c "KR_API ${E_RET_${name}} KR_CALL ${name}(${decl}) {\n")
    string(APPEND c "    return kr::${impl}(${args});\n}\n")
  endforeach()
  string(APPEND c "\n}  // extern \"C\"\n")
  _kreader_write_if_changed("${out}" "${c}")
endfunction()

# On 32-bit Windows the exports are __stdcall, whose symbols carry "@" and the argument bytes (4
# per slot); the linker's --kill-at exports them without it, and the import library maps the
# decorated names that callers compiled against the header use to the plain ones. A count that
# disagrees with the code fails the link (the decorated symbol would not exist).
function(kreader_write_def header out decorate)
  kreader_read_exports("${header}" E)
  set(def "LIBRARY kreader.dll\nEXPORTS\n")
  foreach(name IN LISTS E_NAMES)
    if(decorate)
      list(LENGTH E_TYPES_${name} slots)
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
  kreader_read_exports("${header}" E)
  set(map "{\n  global:\n")
  foreach(name IN LISTS E_NAMES)
    string(APPEND map "    ${name};\n")
  endforeach()
  string(APPEND map "  local:\n    *;\n};\n")
  _kreader_write_if_changed("${out}" "${map}")
endfunction()

# exports.tsv: per export a line NAME<TAB>RETURN<TAB>IMPL, then TYPE NAME per argument, each
# after a tab. The export checks, the fault matrix's completeness test and the binding's check
# read it.
function(kreader_write_table header out)
  kreader_read_exports("${header}" E)
  set(t "")
  foreach(name IN LISTS E_NAMES)
    kreader_export_impl(${name} impl)
    string(APPEND t "${name}\t${E_RET_${name}}\t${impl}")
    foreach(type pname IN ZIP_LISTS E_TYPES_${name} E_PARAMS_${name})
      string(APPEND t "\t${type} ${pname}")
    endforeach()
    string(APPEND t "\n")
  endforeach()
  _kreader_write_if_changed("${out}" "${t}")
endfunction()

# The Python binding's table of the exports' C signatures (bindings/python/kreader/_exports.py):
# per export its arguments as (name, C type) in header order; before it the header's numeric
# constants (#define KR_NAME value), one module attribute each, for the binding's own names.
function(kreader_write_python header out)
  kreader_read_exports("${header}" E)
  set(p "# SPDX-License-Identifier: MIT\n# Written by cmake/exports.cmake from include/kreader.h; do not edit. Regenerate with\n")
  string(APPEND p "#   cmake -DHEADER=include/kreader.h -DPYTHON_OUT=bindings/python/kreader/_exports.py")
  string(APPEND p " -P cmake/exports.cmake\n")
  string(APPEND p "# The header's constants, in header order.\n")
  set(define "^#define[ \t]+(KR_[A-Z0-9_]+)[ \t]+\\(?(-?(0x[0-9A-Fa-f]+|[0-9]+))\\)?")
  file(STRINGS "${header}" defines REGEX "${define}([ \t]|$)")
  set(count 0)
  foreach(d IN LISTS defines)
    string(REGEX MATCH "${define}" _ "${d}")
    string(APPEND p "${CMAKE_MATCH_1} = ${CMAKE_MATCH_2}\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count LESS 40)
    message(FATAL_ERROR "only ${count} constants found in ${header}")
  endif()
  string(APPEND p "\n# Every export's arguments in header order: (name, C type).\n")
  string(APPEND p "EXPORTS = {\n")
  foreach(name IN LISTS E_NAMES)
    set(items "")
    foreach(type pname IN ZIP_LISTS E_TYPES_${name} E_PARAMS_${name})
      string(APPEND items "(\"${pname}\", \"${type}\"), ")
    endforeach()
    string(REGEX REPLACE ", $" "" items "${items}")
    if(items)
      string(APPEND p "    \"${name}\": (${items},),\n")
    else()
      string(APPEND p "    \"${name}\": (),\n")
    endif()
  endforeach()
  string(APPEND p "}\n")
  _kreader_write_if_changed("${out}" "${p}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED HEADER AND DEFINED PYTHON_OUT)
  kreader_write_python("${HEADER}" "${PYTHON_OUT}")
endif()
# -DHEADER=... -DPYTHON_CHECK=bindings/python/kreader/_exports.py -DSCRATCH=DIR: fails when the
# binding's checked-in table is not the one the header gives.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED HEADER AND DEFINED PYTHON_CHECK AND DEFINED SCRATCH)
  kreader_write_python("${HEADER}" "${SCRATCH}/_exports.py")
  file(READ "${PYTHON_CHECK}" have)
  file(READ "${SCRATCH}/_exports.py" want)
  if(NOT have STREQUAL want)
    message(FATAL_ERROR "${PYTHON_CHECK} is not the table kreader.h gives: regenerate it with\n"
            "  cmake -DHEADER=include/kreader.h -DPYTHON_OUT=${PYTHON_CHECK} -P cmake/exports.cmake")
  endif()
endif()
