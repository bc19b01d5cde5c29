# Renders the manual page with every groff warning on, and fails on any.
# Without groff it says so, and CTest reports the test as skipped.
if(NOT GROFF)
  message("SKIPPED: groff is not installed, so the manual page is not checked")
  return()
endif()
execute_process(
  COMMAND ${GROFF} -man -ww -z ${PAGE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE} (status ${status}):\n${out}${err}")
endif()
