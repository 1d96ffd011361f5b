# Fails when a file of one area includes a header of an area that is not
# below it, however the include is spelled: "core/x/y.h", <core/x/y.h>, a
# path relative to the file ("../x/y.h"), or anything outside the trees it
# may use. Two trees are checked this way: core/, whose areas may use only
# their own tree, and desktop/native/, whose areas may use core/ and the
# areas of desktop/native below them; the files directly in desktop/native
# (start-up) sit above every area there. Run by the build for each area
# (see core/CMakeLists.txt and desktop/native/CMakeLists.txt):
#   cmake -DROOT=<source root> -DTREE=<core|desktop/native> -DAREA=<area>
#         -DALLOWED=<areas of the tree below it, comma-separated>
#         [-DBELOW=<trees wholly below this one, e.g. core>]
#         -DSTAMP=<file touched on success> -P check_layer_includes.cmake
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
string(REPLACE "," ";" BELOW "${BELOW}")
file(GLOB files ${ROOT}/${TREE}/${AREA}/*.h ${ROOT}/${TREE}/${AREA}/*.cpp)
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
    elseif(included MATCHES "^(core|desktop|tests|bench)/" OR EXISTS "${ROOT}/${included}")
      set(resolved "${ROOT}/${included}")
    else()
      continue() # a system or library header
    endif()
    cmake_path(NORMAL_PATH resolved)
    file(RELATIVE_PATH relative ${ROOT} ${resolved})
    file(RELATIVE_PATH shown ${ROOT} ${file})
    string(STRIP "${line}" line)
    if(relative MATCHES "^\\.\\./")
      continue() # outside the source tree
    endif()
    set(below_tree FALSE)
    foreach(tree IN LISTS BELOW)
      if(relative MATCHES "^${tree}/")
        set(below_tree TRUE)
      endif()
    endforeach()
    if(below_tree)
      continue()
    elseif(relative MATCHES "^${TREE}/[^/]+$")
      string(APPEND problems "\n  ${shown}: ${line} (${relative} is above every area of ${TREE})")
      continue()
    elseif(NOT relative MATCHES "^${TREE}/([a-z0-9_]+)/")
      string(APPEND problems "\n  ${shown}: ${line} (${relative} is outside what ${TREE} may use)")
      continue()
    endif()
    set(area ${CMAKE_MATCH_1})
    if(area STREQUAL AREA)
      continue()
    endif()
    list(FIND ALLOWED ${area} position)
    if(position EQUAL -1)
      string(APPEND problems "\n  ${shown}: ${line} (${TREE}/${area} is not below ${TREE}/${AREA})")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "${TREE}/${AREA} includes an area above it or beside it:${problems}")
endif()
file(TOUCH ${STAMP})
