# Checks one manual page, -DPAGE=<file>, with both formatters that man(1) may render it with:
# groff with every warning on, and mandoc's lint. The page passes when both succeed and say
# nothing; a formatter that is missing fails the check.
if(NOT DEFINED PAGE)
  message(FATAL_ERROR "usage: cmake -DPAGE=<manual page> -P lintmanpage.cmake")
endif()

function(expectsilence)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT status EQUAL 0 OR NOT said STREQUAL "")
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: status ${status}\n${said}")
  endif()
endfunction()

expectsilence(groff -ww -z -man ${PAGE})
expectsilence(mandoc -Tlint ${PAGE})
