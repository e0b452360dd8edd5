# The DLL's export table from its one list, src/module/exports.txt.
# Also a script, which the Windows tests run for both ABIs:
#   cmake -DQODUVORIZODO_CXX_ABI=gnu|msvc -DDEF=<file> -P cmake/Exports.cmake
get_filename_component(QODUVORIZODO_EXPORT_LIST
  ${CMAKE_CURRENT_LIST_DIR}/../src/module/exports.txt ABSOLUTE)

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
    CMAKE_CONFIGURE_DEPENDS ${QODUVORIZODO_EXPORT_LIST})
  # The C++ ABI of the compiler: msvc for MSVC and compilers that stand in
  # for it (clang-cl), otherwise gnu (mingw-w64).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "MSVC" OR
     CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
    set(QODUVORIZODO_CXX_ABI msvc)
  else()
    set(QODUVORIZODO_CXX_ABI gnu)
  endif()
endif()

# qoduvorizodo_export_names(<out-var> [ABI gnu|msvc])
# The table's names for one ABI (by default the compiler's) in ordinal order:
# the list's first entry, then the others in ascending byte order.
function(qoduvorizodo_export_names out)
  cmake_parse_arguments(ARG "" "ABI" "" ${ARGN})
  if(NOT ARG_ABI)
    set(ARG_ABI ${QODUVORIZODO_CXX_ABI})
  endif()
  file(STRINGS ${QODUVORIZODO_EXPORT_LIST} lines REGEX "^[^#]")
  set(names "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[^|]*[^| ] +\\| +([^| ]+) +\\| +([^| ]+) *$")
      message(FATAL_ERROR "${QODUVORIZODO_EXPORT_LIST}: not "
        "'declaration | GNU name | MSVC name': ${line}")
    endif()
    if(ARG_ABI STREQUAL "gnu")
      list(APPEND names ${CMAKE_MATCH_1})
    else()
      list(APPEND names ${CMAKE_MATCH_2})
    endif()
  endforeach()
  set(unique ${names})
  list(REMOVE_DUPLICATES unique)
  list(LENGTH names count)
  list(LENGTH unique unique_count)
  if(count EQUAL 0 OR NOT count EQUAL unique_count)
    message(FATAL_ERROR "${QODUVORIZODO_EXPORT_LIST}: no entries, or a "
      "${ARG_ABI} name listed twice")
  endif()
  list(POP_FRONT names first)
  list(SORT names COMPARE STRING CASE SENSITIVE)
  set(${out} ${first} ${names} PARENT_SCOPE)
endfunction()

# qoduvorizodo_write_def(<file>)
# The module-definition file of qoDUVoriZodo.dll with the compiler's names,
# numbered from ordinal 1; nothing else is exported.
function(qoduvorizodo_write_def file)
  qoduvorizodo_export_names(names)
  string(CONCAT content "; Written by CMake from src/module/exports.txt "
    "(${QODUVORIZODO_CXX_ABI} names).\n"
    "LIBRARY \"qoDUVoriZodo.dll\"\nEXPORTS\n")
  set(ordinal 1)
  foreach(name IN LISTS names)
    string(APPEND content "    ${name} @${ordinal}\n")
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
  qoduvorizodo_write_if_changed(${file} "${content}")
endfunction()

# Writes content to file unless it holds it already, so that what depends on
# the file is not rebuilt at every configure. (Not file(CONFIGURE): MSVC
# names are full of @.)
function(qoduvorizodo_write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT QODUVORIZODO_CXX_ABI MATCHES "^(gnu|msvc)$" OR NOT DEF)
    message(FATAL_ERROR "usage: cmake -DQODUVORIZODO_CXX_ABI=gnu|msvc "
                        "-DDEF=<file> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  qoduvorizodo_write_def(${DEF})
endif()
