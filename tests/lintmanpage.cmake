# Checks one manual page, -DPAGE=<file>, with both formatters that man(1) may render it with:
# groff with every warning on, and mandoc's lint, found at configure time (-DGROFF=, -DMANDOC=).
# The page passes when both succeed and say nothing. When a formatter is missing the check is
# skipped: it prints "skipped: " and the reason, which the test's SKIP_REGULAR_EXPRESSION sees.
if(NOT DEFINED PAGE)
  message(FATAL_ERROR "usage: cmake -DPAGE=<manual page> -DGROFF=<groff> -DMANDOC=<mandoc> "
    "-P lintmanpage.cmake")
endif()

foreach(formatter GROFF MANDOC)
  if(NOT EXISTS "${${formatter}}")
    string(TOLOWER ${formatter} missing)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo
      "skipped: ${missing} is not installed, so ${PAGE} cannot be checked with it")
    return()
  endif()
endforeach()

function(expectsilence)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT status EQUAL 0 OR NOT said STREQUAL "")
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: status ${status}\n${said}")
  endif()
endfunction()

expectsilence(${GROFF} -ww -z -man ${PAGE})
expectsilence(${MANDOC} -Tlint ${PAGE})
