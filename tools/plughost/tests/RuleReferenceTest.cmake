# The committed rule reference is what this build's plughost writes from its
# rule and clause tables: docs/check-rules.md never lags behind a rule.
#   cmake -DWINE_RUN=<cmake/wine-run.sh> -DPREFIX=<wine prefix> -DPLUGHOST=<plughost.exe>
#         -DREFERENCE=<docs/check-rules.md> -DOUTPUT=<file to write> -P RuleReferenceTest.cmake
cmake_minimum_required(VERSION 3.25)
# Both outputs go to files, not pipes: a Wine server that the run starts
# inherits them and outlives it, and a pipe's reader would wait for it.
execute_process(COMMAND ${WINE_RUN} ${PREFIX} ${PLUGHOST} check --explain-all --markdown
                OUTPUT_FILE ${OUTPUT} ERROR_FILE ${OUTPUT}.errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(READ ${OUTPUT}.errors errors)
    message(FATAL_ERROR "plughost check --explain-all --markdown ended with status ${status}:\n${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${REFERENCE} ${OUTPUT} RESULT_VARIABLE different)
if(different)
    execute_process(COMMAND diff -u ${REFERENCE} ${OUTPUT})  # on standard output, as it is
    message(FATAL_ERROR "${REFERENCE} differs from what plughost check --explain-all --markdown writes now "
                        "(${OUTPUT}, the difference above): scripts/rule-reference.sh writes it again")
endif()
