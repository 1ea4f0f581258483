# Writes a recording of 300 records and reads it back whole through the timed runner (which
# refuses to run with the test heap hooks linked in) and through the allocation counter.
execute_process(COMMAND ${GENERATE} ${FORMAT} ${FILE} 300 RESULT_VARIABLE generated OUTPUT_VARIABLE layout)
if(NOT generated EQUAL 0)
  message(FATAL_ERROR "generator failed: ${generated}")
endif()
foreach(step "${RUN};openread" "${RUN};bulk" "${COUNT};read" "${COUNT};bulk")
  execute_process(COMMAND ${step} ${FILE} RESULT_VARIABLE ran OUTPUT_VARIABLE figures ERROR_VARIABLE errors)
  if(NOT ran EQUAL 0 OR NOT figures MATCHES "\"records\": 300,")
    file(REMOVE ${FILE})
    message(FATAL_ERROR "${step} failed (${ran}): ${figures}${errors}")
  endif()
endforeach()
file(REMOVE ${FILE})
