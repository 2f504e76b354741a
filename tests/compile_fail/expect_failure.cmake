# Runs one compile-failure check: building TARGET must fail, and the
# compiler's output must match every "// Expect: <regex>" line of SOURCE.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} compiled, but must not")
endif()
file(STRINGS ${SOURCE} expects REGEX "^// Expect: ")
if(NOT expects)
  message(FATAL_ERROR "${SOURCE} has no '// Expect: ' line")
endif()
foreach(line IN LISTS expects)
  string(REGEX REPLACE "^// Expect: " "" re "${line}")
  if(NOT "${out}${err}" MATCHES "${re}")
    message(FATAL_ERROR "the compiler's output lacks '${re}':\n${out}${err}")
  endif()
endforeach()
