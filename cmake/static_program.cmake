# rc_static_program(TARGET): links TARGET as rc's static programs are linked (RC_LINK_FLAGS), without
# the C++ runtime's unwinder and exception classes (platform/terminate.cpp stands in for its throws;
# the sanitizers' builds keep the runtime's), and relinks it when the start-up script changes.
function(rc_static_program target)
  target_link_options(${target} PRIVATE ${RC_LINK_FLAGS})
  if(NOT RC_SANITIZE)
    target_compile_definitions(${target} PRIVATE RC_OWN_THROWS)
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables)
  endif()
  if(RC_STARTUP_SCRIPT)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${RC_STARTUP_SCRIPT})
  endif()
endfunction()
