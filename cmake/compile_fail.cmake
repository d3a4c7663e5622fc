# Compiles every snippet in SNIPPETS on its own with CXX (and the extra
# FLAGS, a ;-list). A snippet's line
# "// expect: <text>" names the text its compilation must fail with;
# "// expect: compiles" marks the control that must compile, so a broken
# include path cannot pass as a refusal.
if(NOT CXX OR CXX MATCHES "NOTFOUND$")
  message(FATAL_ERROR "no compiler for the checks: ${CXX}")
endif()
file(GLOB snippets ${SNIPPETS}/*.cpp)
set(failed 0)
foreach(snippet IN LISTS snippets)
  file(STRINGS ${snippet} expect REGEX "^// expect: ")
  string(REGEX REPLACE "^// expect: " "" expect "${expect}")
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Werror ${FLAGS} -I${SOURCE_DIR} ${snippet}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  get_filename_component(name ${snippet} NAME)
  if(expect STREQUAL "compiles")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${name}: should compile:\n${out}")
      set(failed 1)
    endif()
  elseif(rc EQUAL 0)
    message(SEND_ERROR "${name}: compiled, expected a refusal with \"${expect}\"")
    set(failed 1)
  else()
    string(FIND "${out}" "${expect}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: refused without \"${expect}\":\n${out}")
      set(failed 1)
    else()
      message(STATUS "${name}: refused with \"${expect}\"")
    endif()
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "compile-fail checks failed")
endif()
