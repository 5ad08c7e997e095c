# The service table and the calls by name are checked when rc is compiled: each case here must not
# compile, and the unchanged sources must.
#   -DCXX=<compiler> -DSRC=<src folder> -DGEN=<folder of the gathered rows> -DWORK=<scratch folder>
#   -DFLAGS=<compile flags>

separate_arguments(flags UNIX_COMMAND "${FLAGS}")
file(READ ${GEN}/service_rows.inc rows)
file(READ ${GEN}/service_rows.h decls)
set(call_ok "#include \"services/services.h\"\nint f() { return start_service(\"dnsmasq\"); }\n")

function(compiles what rows_text call_text expect)
  set(dir ${WORK}/${what})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/service_rows.inc "${rows_text}")
  file(WRITE ${dir}/service_rows.h "${decls}")
  file(WRITE ${dir}/call.cpp "${call_text}")
  set(ok TRUE)
  foreach(source ${SRC}/services/service_table.cpp ${dir}/call.cpp)
    execute_process(COMMAND ${CXX} ${flags} -fsyntax-only -I${dir} -I${SRC} -I${GEN} ${source}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      set(ok FALSE)
    endif()
  endforeach()
  if(NOT ok STREQUAL expect)
    message(SEND_ERROR "${what}: compiles is ${ok}, should be ${expect}")
  endif()
endfunction()

compiles(as_built "${rows}" "${call_ok}" TRUE)

string(REPLACE "{.name = \"sshd\"," "{.name = \"sshdd\"," misspelt "${rows}")
compiles(misspelt_row "${misspelt}" "${call_ok}" FALSE)

string(REGEX REPLACE "#line [^\n]*\n    {\\.name = \"zebra\"[^\n]*\n" "" missing "${rows}")
compiles(missing_row "${missing}" "${call_ok}" FALSE)

string(REGEX MATCH "#line [^\n]*\n    {\\.name = \"addpppoetime\"[^\n]*\n" second "${rows}")
string(REPLACE "${second}" "" swapped "${rows}")
compiles(misplaced_row "${second}${swapped}" "${call_ok}" FALSE)

compiles(repeated_row "${rows}${second}" "${call_ok}" FALSE)

string(REPLACE "dnsmasq" "dnsmasqq" call_bad "${call_ok}")
compiles(misspelt_call "${rows}" "${call_bad}" FALSE)
