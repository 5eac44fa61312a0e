# cmake -DCOMPILER=... -DSOURCE=... -DINCLUDE=... -P count_unread.cmake
# Compiles SOURCE for its diagnostics alone and fails unless each call
# marked "// dropped" there drew one "ignoring return value".
file(STRINGS "${SOURCE}" marked REGEX "// dropped$")
list(LENGTH marked expected)
execute_process(COMMAND "${COMPILER}" -std=c++17 -fsyntax-only -Werror=unused-result
                        -I "${INCLUDE}" "${SOURCE}"
                ERROR_VARIABLE said OUTPUT_VARIABLE also RESULT_VARIABLE status)
string(REGEX MATCHALL "ignoring return value" found "${said}${also}")
list(LENGTH found got)
if(expected EQUAL 0 OR NOT got EQUAL expected OR status EQUAL 0)
  message(FATAL_ERROR "${expected} failures dropped, ${got} refused by the compiler "
                      "(status ${status}):\n${said}${also}")
endif()
message(STATUS "${got} of ${expected} dropped failures refused")
