# korva_referentiel(<target> SOURCE <file> OUTPUT <file.vkd> [ACTES n] [MUTATIONS m...]
#                   [DEPENDS files...] [ALL])
# Generates a referential file at build time with refgen; <target> is a
# custom target that other targets depend on (built by default with ALL).
# DEPENDS names the sources that SOURCE includes.
include_guard(GLOBAL)

function(korva_referentiel target)
  cmake_parse_arguments(A "ALL" "SOURCE;OUTPUT;ACTES" "MUTATIONS;DEPENDS" ${ARGN})
  get_filename_component(src ${A_SOURCE} ABSOLUTE)
  get_filename_component(out ${A_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(dir ${out} DIRECTORY)
  set(args ${src} ${out})
  if(A_ACTES)
    list(APPEND args --actes ${A_ACTES})
  endif()
  list(APPEND args ${A_MUTATIONS})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND refgen ${args}
    DEPENDS ${src} ${A_DEPENDS} refgen
    COMMENT "Generating referential file ${out}"
    VERBATIM)
  if(A_ALL)
    add_custom_target(${target} ALL DEPENDS ${out})
  else()
    add_custom_target(${target} DEPENDS ${out})
  endif()
endfunction()
