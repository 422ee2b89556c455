# Fails unless the dynamic symbols that the library defines are exactly the
# kvn_ functions that the public header declares: none missing, none more.
# Usage: cmake -DLIBRARY=<libkvn_devkit.so> -DHEADER=<kvn_devkit.h> -P check_exports.cmake
find_program(NM nm REQUIRED)

# The header's declarations: KVN_API, a return type, then kvn_<name>( on the
# same or a later line. Comments are dropped first, so that a name mentioned
# in one is not taken for a declaration.
file(READ ${HEADER} header)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" header "${header}")
string(REGEX REPLACE "//[^\n]*" "" header "${header}")
string(REGEX MATCHALL "KVN_API[^;(]*[^A-Za-z0-9_;(]kvn_[A-Za-z0-9_]+[ \t\r\n]*\\(" declarations
       "${header}")
set(declared "")
foreach(declaration ${declarations})
  string(REGEX MATCH "kvn_[A-Za-z0-9_]+[ \t\r\n]*\\($" name "${declaration}")
  string(REGEX REPLACE "[ \t\r\n]*\\($" "" name "${name}")
  list(APPEND declared ${name})
endforeach()
list(LENGTH declared declared_count)
if(declared_count EQUAL 0)
  message(FATAL_ERROR "no KVN_API kvn_ function found in ${HEADER}")
endif()
list(REMOVE_DUPLICATES declared)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(exported "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ +[A-Za-z] +([^@ ]+)")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()

set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
set(unexpected ${exported})
list(REMOVE_ITEM unexpected ${declared})
if(missing OR unexpected)
  message(FATAL_ERROR "exports differ from the header's functions\n"
                      "  declared but not exported: ${missing}\n"
                      "  exported but not declared: ${unexpected}")
endif()
list(LENGTH declared count)
message(STATUS "${count} kvn_ functions declared and exported")
