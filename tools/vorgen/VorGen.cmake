# korva_generate_vor(OUTPUT <file> SOURCE <source.txt> [TARGET <custom target>])
# Writes "tablebin.vor" from its readable source at build time with
# korva-vorgen (tools/vorgen; format in its README.md).
function(korva_generate_vor)
  cmake_parse_arguments(A "" "OUTPUT;SOURCE;TARGET" "" ${ARGN})
  if(NOT A_OUTPUT OR NOT A_SOURCE)
    message(FATAL_ERROR "korva_generate_vor: OUTPUT and SOURCE are required")
  endif()
  add_custom_command(OUTPUT ${A_OUTPUT}
    COMMAND korva-vorgen ${A_SOURCE} ${A_OUTPUT}
    DEPENDS korva-vorgen ${A_SOURCE}
    COMMENT "Generating installed-base table file ${A_OUTPUT}"
    VERBATIM)
  if(A_TARGET)
    add_custom_target(${A_TARGET} ALL DEPENDS ${A_OUTPUT})
  endif()
endfunction()
