# Writes the completion scripts that the built program prints, so the installed files are exactly
# its own output:
#   cmake -DTARNWICK=<program> -DOUTPUT_DIR=<dir> -P GenerateCompletions.cmake
# writes <dir>/tarnwick.bash, <dir>/_tarnwick (zsh) and <dir>/tarnwick.fish.
#
# Every start of the program opens the X display and loads its configuration first: it runs under
# xvfb-run when there is no display, with a throw-away configuration that names a database, so
# nothing is asked and no real configuration is touched.

if(NOT TARNWICK OR NOT OUTPUT_DIR)
  message(FATAL_ERROR "usage: cmake -DTARNWICK=<program> -DOUTPUT_DIR=<dir> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

if("$ENV{DISPLAY}" STREQUAL "")
  find_program(XVFB_RUN xvfb-run)
  if(NOT XVFB_RUN)
    message(FATAL_ERROR "The completion scripts come from the program, which needs an X display: "
                        "set DISPLAY or install xvfb-run (Debian package xvfb).")
  endif()
  execute_process(
    COMMAND ${XVFB_RUN} -a ${CMAKE_COMMAND} -DTARNWICK=${TARNWICK} -DOUTPUT_DIR=${OUTPUT_DIR}
            -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Generating the completion scripts under xvfb-run failed (${status})")
  endif()
  return()
endif()

set(home ${OUTPUT_DIR}/home)
file(REMOVE_RECURSE ${home})
file(WRITE ${home}/config/tarnwick/tarnwick.yaml "database: /nonexistent/tarnwick.kdbx\n")
set(ENV{HOME} ${home})
set(ENV{XDG_CONFIG_HOME} ${home}/config)
unset(ENV{XDG_CONFIG_DIRS})

foreach(shell_file bash:tarnwick.bash zsh:_tarnwick fish:tarnwick.fish)
  string(REPLACE ":" ";" shell_file ${shell_file})
  list(GET shell_file 0 shell)
  list(GET shell_file 1 file)
  # Written beside the target and renamed, so a failed run never leaves a half script behind.
  execute_process(
    COMMAND ${TARNWICK} completion ${shell}
    INPUT_FILE /dev/null
    OUTPUT_FILE ${OUTPUT_DIR}/${file}.new
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE ${home})
    message(FATAL_ERROR "${TARNWICK} completion ${shell} failed (${status}): ${errors}"
                        "Without a usable X display at $ENV{DISPLAY} it ends at once; unset DISPLAY to use xvfb-run.")
  endif()
  file(RENAME ${OUTPUT_DIR}/${file}.new ${OUTPUT_DIR}/${file})
endforeach()
file(REMOVE_RECURSE ${home})
