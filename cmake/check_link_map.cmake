# Fails when the link map MAP shows rc carrying what it was rid of to stay small and free of the C
# library's run-time modules: the resolver and name service, scanf and the float parsers it brings,
# the time-zone reader, libcrypt, libnl, the C++ runtime's demangler, and its exceptions: the
# unwinder, the personality routines, the throw helpers and the classes they throw; perror and the
# C library's assertion report, which bring its wide-character printf; fnmatch, which brings the
# wide-character matcher and the locale's collation tables.
#   cmake -DMAP=build/src/rc.map -P cmake/check_link_map.cmake
file(STRINGS "${MAP}" loaded REGEX "^LOAD |\\.a\\(")
set(unwanted
  "libc\\.a\\(getaddrinfo\\.o\\)" "libc\\.a\\(nsswitch\\.o\\)" "libc\\.a\\(vfscanf-internal\\.o\\)"
  "libc\\.a\\(tzfile\\.o\\)" "libc\\.a\\(strtod_l\\.o\\)" "libcrypt\\.a" "libnl-3\\.a" "cp-demangle\\.o"
  "libgcc_eh\\.a\\(unwind" "\\(eh_personality\\.o\\)" "\\(eh_throw\\.o\\)" "\\(functexcept\\.o\\)"
  "\\(stdexcept\\.o\\)" "\\(guard\\.o\\)"
  "libc\\.a\\(perror\\.o\\)" "libc\\.a\\(assert\\.o\\)" "libc\\.a\\(vfwprintf-internal\\.o\\)"
  "libc\\.a\\(fnmatch\\.o\\)")
set(found "")
foreach(pattern IN LISTS unwanted)
  foreach(line IN LISTS loaded)
    if(NOT line MATCHES "^LOAD " AND line MATCHES "${pattern}")
      list(APPEND found "${CMAKE_MATCH_0}")
      break()
    endif()
  endforeach()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  list(JOIN found ", " what)
  message(FATAL_ERROR "rc links ${what} again: see the map's archive list for who asks for it "
                      "(bench/size.sh); the platform's own parsers, resolver and local time do the job, and "
                      "platform/terminate.cpp stands in for what the C++ runtime would throw, say_error for perror, modalias_matches for fnmatch")
endif()
