# Gathers the service rows that open the service files into the one table, in the order of the
# fixed name list, and declares the entry points the rows name.
#
# A row is a line that starts with "SERVICE_ROW(" and runs to the first ");" (a row holds no
# semicolon). Rows whose name the list lacks go last, so the table's own compile-time check names
# the fault instead of a row vanishing here.
#   -DSRC=<src folder> -DNAMES=<service_names.h> -DROWS=<rows out> -DDECLS=<declarations out>

file(READ ${NAMES} names_text)
string(REGEX MATCH "rc_service_names\\[\\] = {[^}]*}" names_text "${names_text}")
string(REGEX MATCHALL "\"[a-z0-9_]+\"" names "${names_text}")
string(REPLACE "\"" "" names "${names}")

file(GLOB_RECURSE sources ${SRC}/*.cpp)
list(SORT sources)
list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
list(FILTER sources EXCLUDE REGEX "^${SRC}/platform/")

set(row_names)
set(decls)
foreach(source ${sources})
  file(READ ${source} text)
  string(REGEX MATCHALL "\nSERVICE_ROW\\([^;]*\\)" rows "${text}")
  foreach(row ${rows})
    # the row's first line, for the compiler's messages
    string(FIND "${text}" "${row};" at)
    string(SUBSTRING "${text}" 0 ${at} before)
    string(REGEX MATCHALL "\n" lines "${before}\n")
    list(LENGTH lines line)
    math(EXPR line "${line} + 1")
    string(REGEX REPLACE "^\nSERVICE_ROW\\((.*)\\)$" "\\1" body "${row}")
    string(REGEX MATCH "\\.name = \"([^\"]*)\"" name "${body}")
    string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" name)
    list(APPEND row_names "${name}")
    string(APPEND "row_${name}" "#line ${line} \"${source}\"\n    ${body},\n")
    string(REGEX MATCHALL "\\.(start|stop|restart|main) = [a-z_0-9]+" entries "${body}")
    foreach(entry ${entries})
      string(REGEX REPLACE "^\\.([a-z]+) = (.*)$" "\\1" kind "${entry}")
      string(REGEX REPLACE "^\\.([a-z]+) = (.*)$" "\\2" fn "${entry}")
      if(fn STREQUAL "service_empty")
      elseif(kind STREQUAL "main")
        list(APPEND decls "int ${fn}(int argc, char **argv)")
      else()
        list(APPEND decls "void ${fn}(void)")
      endif()
    endforeach()
  endforeach()
endforeach()

set(out "// generated from the service rows: the table's body in the order of the name list\n")
foreach(name ${names})
  string(APPEND out "${row_${name}}")
  set("row_${name}" "")
endforeach()
list(REMOVE_DUPLICATES row_names)
foreach(name ${row_names})
  string(APPEND out "${row_${name}}")
endforeach()

list(REMOVE_DUPLICATES decls)
list(SORT decls)
set(decl_out "// generated from the service rows: the entry points they name\n#pragma once\n\n")
foreach(decl ${decls})
  string(APPEND decl_out "${decl};\n")
endforeach()

# Written only when changed, so that a service file's edit recompiles the table only when it
# touched its row.
foreach(pair "ROWS;out" "DECLS;decl_out")
  list(GET pair 0 file_var)
  list(GET pair 1 text_var)
  set(old "")
  if(EXISTS ${${file_var}})
    file(READ ${${file_var}} old)
  endif()
  if(NOT old STREQUAL "${${text_var}}")
    file(WRITE ${${file_var}} "${${text_var}}")
  endif()
endforeach()
