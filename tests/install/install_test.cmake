# Installs the build into a scratch prefix and checks what the desktop reads:
# the executable in bin, a valid desktop entry that starts it, and its icon
# in the icon theme. Run with -DBUILD=<build dir> -DSCRATCH=<folder>.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${SCRATCH}
  RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()

set(program ${SCRATCH}/bin/quillbarrow)
set(entry ${SCRATCH}/share/applications/quillbarrow.desktop)
set(icon ${SCRATCH}/share/icons/hicolor/scalable/apps/quillbarrow.svg)
foreach(file ${program} ${entry} ${icon})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND test -x ${program} RESULT_VARIABLE runnable)
if(NOT runnable EQUAL 0)
  message(FATAL_ERROR "not executable: ${program}")
endif()

find_program(VALIDATE desktop-file-validate REQUIRED)
execute_process(COMMAND ${VALIDATE} ${entry} RESULT_VARIABLE valid OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT valid EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "the desktop entry is not valid: ${said}")
endif()

# The entry starts the installed program by its name and shows the icon.
file(STRINGS ${entry} lines)
foreach(wanted "Exec=quillbarrow" "Icon=quillbarrow" "Type=Application")
  if(NOT wanted IN_LIST lines)
    message(FATAL_ERROR "the desktop entry lacks ${wanted}")
  endif()
endforeach()
file(READ ${icon} svg LIMIT 200)
if(NOT svg MATCHES "<svg")
  message(FATAL_ERROR "the icon is not an SVG picture")
endif()
