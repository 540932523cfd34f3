# Runs the generator on a source it must refuse: it fails, names the line,
# and leaves no output file behind.
file(REMOVE ${OUT})
execute_process(COMMAND ${TOOL} ${SRC} ${OUT} RESULT_VARIABLE r ERROR_VARIABLE err)
if(r EQUAL 0)
  message(FATAL_ERROR "the generator accepted ${SRC}")
endif()
if(NOT err MATCHES "refused.txt:5: number out of range")
  message(FATAL_ERROR "unexpected message: ${err}")
endif()
if(EXISTS ${OUT})
  message(FATAL_ERROR "a partial ${OUT} was left behind")
endif()
