# The internals have one face (src/detail/qoDUVoriZodo/detail.h): outside
# src/ and include/, no C++ file includes a header of src/build or src/check
# (by its name or by a path), none names DUVoriZodo::X for an X that the
# public header does not declare (internal names are DUVoriZodo::detail::X),
# and no CMake file points into src/build or src/check but at a source.
#   cmake -DROOT=<source tree> -P detail_face.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P detail_face.cmake")
endif()
file(REAL_PATH ${ROOT} ROOT)
file(RELATIVE_PATH self ${ROOT} ${CMAKE_CURRENT_LIST_FILE})

# What outsiders may not include, by file name.
file(GLOB internal RELATIVE ${ROOT}/src/build ${ROOT}/src/build/*.h)
file(GLOB internal_check RELATIVE ${ROOT}/src/check ${ROOT}/src/check/*.h)
list(APPEND internal ${internal_check})
# What they may name in DUVoriZodo:: besides detail: the public header's
# types and constants.
file(READ ${ROOT}/include/qoDUVoriZodo.h public_header)
string(REGEX MATCHALL
  "(class QODUVORIZODO_API|typedef [a-z ]+|constexpr [a-zA-Z]+) [A-Za-z_0-9]+"
  public_decls "${public_header}")
set(public detail)
foreach(decl ${public_decls})
  string(REGEX REPLACE ".* " "" name "${decl}")
  list(APPEND public ${name})
endforeach()

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.cpp ${ROOT}/*.h
  ${ROOT}/*.hpp ${ROOT}/*.cc)
file(GLOB_RECURSE cmake_files RELATIVE ${ROOT} ${ROOT}/CMakeLists.txt
  ${ROOT}/*.cmake)
set(faults)
set(looked 0)
foreach(file ${sources} ${cmake_files})
  # The library itself, build folders, git's own and the fuzz corpora.
  if(file MATCHES "^(src|include)/|(^|/)(build[^/]*|\\.git|corpus)/" OR
     file STREQUAL self)
    continue()
  endif()
  math(EXPR looked "${looked} + 1")
  # The lines that can matter (file(STRINGS) skips empty lines, so a
  # fault is shown by its file and what it names).
  file(STRINGS ${ROOT}/${file} lines REGEX "include|DUVoriZodo::|src/")
  foreach(line IN LISTS lines)
    if(file MATCHES "(CMakeLists\\.txt|\\.cmake)$")
      string(REGEX REPLACE "#.*" "" code "${line}")
      string(REGEX REPLACE "src/(build|check)/[A-Za-z_0-9]+\\.cpp" "" rest
        "${code}")
      # src/build.cpp is python/src's own source, not the folder.
      if(rest MATCHES "src/(build|check)([/ \t\")]|$)")
        string(STRIP "${code}" code)
        list(APPEND faults "${file}: points into src/${CMAKE_MATCH_1}: ${code}")
      endif()
      continue()
    endif()
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
      set(target ${CMAKE_MATCH_1})
      get_filename_component(name ${target} NAME)
      if(target MATCHES "src/(build|check)/" OR name IN_LIST internal)
        list(APPEND faults "${file}: includes ${target}")
      endif()
    endif()
    string(REGEX MATCHALL "DUVoriZodo::[A-Za-z_0-9]+" uses "${line}")
    foreach(use ${uses})
      string(REPLACE "DUVoriZodo::" "" name ${use})
      if(NOT name IN_LIST public)
        list(APPEND faults
          "${file}: names ${use} (internal: DUVoriZodo::detail::${name})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "the internals' face is bypassed "
    "(src/detail/qoDUVoriZodo/detail.h):\n${text}")
endif()
message(STATUS "the internals' face holds (${looked} files looked at)")
