# The layer check refuses an upward include in every spelling and lets the
# includes of an area's own folder, the areas below it and the system pass.
#   cmake -DCHECK=<check_layer_includes.cmake> -DSCRATCH=<empty folder> -P layer_includes_test.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/core/media ${SCRATCH}/core/naming ${SCRATCH}/core/support
     ${SCRATCH}/desktop/native/state)
file(WRITE ${SCRATCH}/core/naming/title_guess.h "")
file(WRITE ${SCRATCH}/core/support/text.h "")
file(WRITE ${SCRATCH}/core/media/media_model.h "")
file(WRITE ${SCRATCH}/desktop/native/state/app_state.h "")

# case name | include line in core/media | refused
set(cases
  "quoted from the root|#include \"core/naming/title_guess.h\"|yes"
  "angle brackets|#include <core/naming/title_guess.h>|yes"
  "relative to the file|#include \"../naming/title_guess.h\"|yes"
  "spaced out|  #  include\t\"core/naming/title_guess.h\"|yes"
  "the shell from core|#include \"desktop/native/state/app_state.h\"|yes"
  "the shell, angle brackets|#include <desktop/native/state/app_state.h>|yes"
  "an area below|#include \"core/support/text.h\"|no"
  "below, relative|#include \"../support/text.h\"|no"
  "its own folder|#include \"media_model.h\"|no"
  "its own area from the root|#include <core/media/media_model.h>|no"
  "a system header|#include <vector>|no"
  "a library header|#include <nlohmann/json.hpp>|no")

set(failures "")
set(passed 0)
set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 line)
  list(GET fields 2 refused)
  string(REPLACE "\\t" "\t" line "${line}")
  file(WRITE ${SCRATCH}/core/media/probe.cpp "${line}\nint probe();\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DAREA=media -DALLOWED=support -DCORE_DIR=${SCRATCH}/core
            -DSTAMP=${SCRATCH}/stamp -P ${CHECK}
    RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  if(refused STREQUAL "yes" AND result EQUAL 0)
    string(APPEND failures "\n  ${name}: '${line}' was let through")
    math(EXPR failed "${failed} + 1")
  elseif(refused STREQUAL "yes" AND NOT errors MATCHES "core/media/probe.cpp")
    string(APPEND failures "\n  ${name}: the refusal does not name the file:\n${errors}")
    math(EXPR failed "${failed} + 1")
  elseif(refused STREQUAL "no" AND NOT result EQUAL 0)
    string(APPEND failures "\n  ${name}: '${line}' was refused:\n${errors}")
    math(EXPR failed "${failed} + 1")
  else()
    math(EXPR passed "${passed} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "${passed} passed, ${failed} failed")
if(failures)
  message(FATAL_ERROR "the layer check got these wrong:${failures}")
endif()
