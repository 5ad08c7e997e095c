# rc_embed_texts(OUT <path without extension> NAMESPACE <ns> DELIM <raw string delimiter> FILES ...):
# compiles the files in as string literals (cmake/embed_texts.cmake), OUT.h declaring them and
# OUT.cpp defining them, remade when a file or the script changes.
function(rc_embed_texts)
  cmake_parse_arguments(E "" "OUT;NAMESPACE;DELIM" "FILES" ${ARGN})
  string(REPLACE ";" "$<SEMICOLON>" files_arg "${E_FILES}")
  add_custom_command(OUTPUT ${E_OUT}.h ${E_OUT}.cpp
    COMMAND ${CMAKE_COMMAND} -DOUT=${E_OUT} -DNAMESPACE=${E_NAMESPACE} "-DFILES=${files_arg}"
            -DDELIM=${E_DELIM} -P ${PROJECT_SOURCE_DIR}/cmake/embed_texts.cmake
    DEPENDS ${E_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed_texts.cmake VERBATIM)
endfunction()
