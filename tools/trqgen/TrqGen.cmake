# korva_trq_package(<target> SOURCE <file.trqsrc> OUTPUT <file.trq>)
# Generates a rating package at build time with trqgen. <target> is a custom
# target (built by default) that other targets can depend on.
include_guard(GLOBAL)

function(korva_trq_package target)
  cmake_parse_arguments(A "" "SOURCE;OUTPUT" "" ${ARGN})
  if(NOT A_SOURCE OR NOT A_OUTPUT)
    message(FATAL_ERROR "korva_trq_package(${target}): SOURCE and OUTPUT are required")
  endif()
  get_filename_component(src ${A_SOURCE} ABSOLUTE)
  get_filename_component(out ${A_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(dir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:trqgen> ${src} ${out}
    DEPENDS ${src} trqgen
    COMMENT "Generating rating package ${out}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()
