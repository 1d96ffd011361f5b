# The layer check refuses an upward include in every spelling and lets the
# includes of an area's own folder, the areas below it and the system pass,
# in core/ and in desktop/native/.
#   cmake -DCHECK=<check_layer_includes.cmake> -DSCRATCH=<empty folder> -P layer_includes_test.cmake
file(REMOVE_RECURSE ${SCRATCH})
foreach(header IN ITEMS core/naming/title_guess.h core/support/text.h core/utf8/utf8.h core/media/media_model.h
                        desktop/native/state/app_state.h desktop/native/config/app_context.h
                        desktop/native/shell/call.h desktop/native/queue/queue_runner.h
                        desktop/native/commands/scan_commands.h desktop/native/dispatch/command.h
                        desktop/native/startup.h)
  file(WRITE ${SCRATCH}/${header} "")
endforeach()

# case name | include line | refused
set(core_cases
  "quoted from the root|#include \"core/naming/title_guess.h\"|yes"
  "angle brackets|#include <core/naming/title_guess.h>|yes"
  "relative to the file|#include \"../naming/title_guess.h\"|yes"
  "spaced out|  #  include\t\"core/naming/title_guess.h\"|yes"
  "the shell from core|#include \"desktop/native/state/app_state.h\"|yes"
  "the shell, angle brackets|#include <desktop/native/state/app_state.h>|yes"
  "the shell, relative|#include \"../../desktop/native/state/app_state.h\"|yes"
  "an area below|#include \"core/support/text.h\"|no"
  "below, relative|#include \"../support/text.h\"|no"
  "an area below with a digit in its name|#include \"core/utf8/utf8.h\"|no"
  "its own folder|#include \"media_model.h\"|no"
  "its own area from the root|#include <core/media/media_model.h>|no"
  "a system header|#include <vector>|no"
  "a library header|#include <nlohmann/json.hpp>|no")

# desktop/native/queue with config, state and shell below it.
set(native_cases
  "an area above, quoted from the root|#include \"desktop/native/commands/scan_commands.h\"|yes"
  "an area above, angle brackets|#include <desktop/native/commands/scan_commands.h>|yes"
  "an area above, relative to the file|#include \"../commands/scan_commands.h\"|yes"
  "an area above, relative the long way|#include \"../../native/commands/scan_commands.h\"|yes"
  "an area above, spaced out|  #  include\t<desktop/native/commands/scan_commands.h>|yes"
  "start-up, quoted from the root|#include \"desktop/native/startup.h\"|yes"
  "start-up, angle brackets|#include <desktop/native/startup.h>|yes"
  "start-up, relative|#include \"../startup.h\"|yes"
  "a test's header|#include \"tests/fixtures/temp_dir.h\"|yes"
  "the area right above, relative|#include \"../dispatch/command.h\"|yes"
  "the area right above, quoted from the root|#include \"desktop/native/dispatch/command.h\"|yes"
  "an area below, quoted|#include \"desktop/native/state/app_state.h\"|no"
  "an area below, angle brackets|#include <desktop/native/config/app_context.h>|no"
  "an area below, relative|#include \"../shell/call.h\"|no"
  "core, quoted|#include \"core/naming/title_guess.h\"|no"
  "core, angle brackets|#include <core/media/media_model.h>|no"
  "its own folder|#include \"queue_runner.h\"|no"
  "its own area from the root|#include \"desktop/native/queue/queue_runner.h\"|no"
  "a system header|#include <vector>|no")

set(failures "")
set(passed 0)
set(failed 0)

# Runs every case of `cases` as the one include of a file in <tree>/<area>.
function(run_cases tree area allowed below cases)
  foreach(case IN LISTS ${cases})
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 line)
    list(GET fields 2 refused)
    string(REPLACE "\\t" "\t" line "${line}")
    set(probe ${tree}/${area}/probe.cpp)
    file(WRITE ${SCRATCH}/${probe} "${line}\nint probe();\n")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -DROOT=${SCRATCH} -DTREE=${tree} -DAREA=${area} -DALLOWED=${allowed}
              -DBELOW=${below} -DSTAMP=${SCRATCH}/stamp -P ${CHECK}
      RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
    file(REMOVE ${SCRATCH}/${probe})
    set(label "${tree}/${area}, ${name}")
    if(refused STREQUAL "yes" AND result EQUAL 0)
      string(APPEND failures "\n  ${label}: '${line}' was let through")
      math(EXPR failed "${failed} + 1")
    elseif(refused STREQUAL "yes" AND NOT errors MATCHES "${probe}")
      string(APPEND failures "\n  ${label}: the refusal does not name the file:\n${errors}")
      math(EXPR failed "${failed} + 1")
    elseif(refused STREQUAL "no" AND NOT result EQUAL 0)
      string(APPEND failures "\n  ${label}: '${line}' was refused:\n${errors}")
      math(EXPR failed "${failed} + 1")
    else()
      math(EXPR passed "${passed} + 1")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
  set(passed ${passed} PARENT_SCOPE)
  set(failed ${failed} PARENT_SCOPE)
endfunction()

run_cases(core media "support,utf8" "" core_cases)
run_cases(desktop/native queue "config,state,shell" core native_cases)

file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "${passed} passed, ${failed} failed")
if(failures)
  message(FATAL_ERROR "the layer check got these wrong:${failures}")
endif()
