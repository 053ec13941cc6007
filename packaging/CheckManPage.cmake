# cmake -DGROFF=groff -DPAGE=page.1 -P CheckManPage.cmake
# Fails when groff, with every warning on, has anything to say about the man page.
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
  OUTPUT_VARIABLE output ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR NOT output STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff -man -ww -z:\n${output}${warnings}")
endif()
