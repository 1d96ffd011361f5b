# Fails when a file of one core area includes a header of an area that is
# not below it, however the include is spelled: "core/x/y.h", <core/x/y.h>,
# a path relative to the file ("../x/y.h"), or anything outside core
# ("desktop/native/…"). Run by the build for each area (see
# core/CMakeLists.txt):
#   cmake -DAREA=<area> -DALLOWED=<area,area,...> -DCORE_DIR=<core folder>
#         -DSTAMP=<file touched on success> -P check_layer_includes.cmake
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
cmake_path(GET CORE_DIR PARENT_PATH root)
file(GLOB files ${CORE_DIR}/${AREA}/*.h ${CORE_DIR}/${AREA}/*.cpp)
set(problems "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  cmake_path(GET file PARENT_PATH folder)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "[<\"]([^>\"]+)[>\"]" found "${line}")
    set(included "${CMAKE_MATCH_1}")
    # Where the compiler would find it: beside the file first (quoted
    # includes), then from the source root, the one include folder of ours.
    set(resolved "")
    if(line MATCHES "\"" AND EXISTS "${folder}/${included}")
      set(resolved "${folder}/${included}")
    elseif(included MATCHES "^\\.\\.?/")
      set(resolved "${folder}/${included}")
    elseif(included MATCHES "^(core|desktop|tests|bench)/" OR EXISTS "${root}/${included}")
      set(resolved "${root}/${included}")
    else()
      continue() # a system or library header
    endif()
    cmake_path(NORMAL_PATH resolved)
    file(RELATIVE_PATH relative ${root} ${resolved})
    file(RELATIVE_PATH shown ${root} ${file})
    string(STRIP "${line}" line)
    if(relative MATCHES "^\\.\\./")
      continue() # outside the source tree
    elseif(NOT relative MATCHES "^core/([a-z_]+)/")
      string(APPEND problems "\n  ${shown}: ${line} (${relative} is outside core)")
      continue()
    endif()
    set(area ${CMAKE_MATCH_1})
    if(area STREQUAL AREA)
      continue()
    endif()
    list(FIND ALLOWED ${area} position)
    if(position EQUAL -1)
      string(APPEND problems "\n  ${shown}: ${line} (core/${area} is not below core/${AREA})")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "core/${AREA} includes an area above it or beside it:${problems}")
endif()
file(TOUCH ${STAMP})
