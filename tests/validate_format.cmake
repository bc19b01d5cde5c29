# Grades PROGRAM with --format=FORMAT and validates the report with a real
# parser of that format: a JSON Schema validator, xmllint with an XSD, or
# Perl's TAP::Parser. CASES and PASSING are how many cases there are and
# how many pass. Without the parser the test is reported as skipped.
set(report ${OUT_DIR}/grade-${NAME}.${FORMAT})
execute_process(
  COMMAND ${HASHPROBE} --grade --format=${FORMAT} ${PROGRAM}
  OUTPUT_FILE ${report}
  RESULT_VARIABLE status
  ERROR_VARIABLE err)
if(PASSING EQUAL CASES)
  set(expected 0)
else()
  set(expected 1)
endif()
if(NOT status EQUAL expected OR NOT err STREQUAL "")
  message(FATAL_ERROR "--grade exited with ${status}, not ${expected}:\n${err}")
endif()
if(FORMAT STREQUAL "json")
  execute_process(COMMAND ${PYTHON} -c "import jsonschema"
    RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  set(validator ${PYTHON} ${SOURCE_DIR}/validate_json.py
    ${SOURCE_DIR}/gradescope-results.schema.json ${report} ${CASES} ${PASSING})
elseif(FORMAT STREQUAL "junit")
  set(missing 0)
  if(NOT XMLLINT)
    set(missing 1)
  endif()
  set(validator ${XMLLINT} --noout --schema ${SOURCE_DIR}/junit.xsd ${report})
else()
  execute_process(COMMAND ${PERL} -MTAP::Parser -e 1
    RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  set(validator ${PERL} ${SOURCE_DIR}/validate_tap.pl ${report} ${CASES}
    ${PASSING})
endif()
if(NOT missing EQUAL 0)
  message("SKIPPED: no parser of ${FORMAT} is installed")
  return()
endif()
execute_process(COMMAND ${validator}
  RESULT_VARIABLE valid OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT valid EQUAL 0)
  message(FATAL_ERROR "the ${FORMAT} report ${report} is not valid:\n${out}")
endif()
