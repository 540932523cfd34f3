# korva_trq4_zones(<target> KIND ruf|zone|hex OUTPUT_DIR <dir> SOURCES <file>...)
# Generates one file per source with trq4gen into OUTPUT_DIR (the source's
# name without its extension). <target> is a custom target built by default.
include_guard(GLOBAL)

function(korva_trq4_zones target)
  cmake_parse_arguments(A "" "KIND;OUTPUT_DIR" "SOURCES" ${ARGN})
  if(NOT A_KIND OR NOT A_OUTPUT_DIR OR NOT A_SOURCES)
    message(FATAL_ERROR "korva_trq4_zones(${target}): KIND, OUTPUT_DIR and SOURCES are required")
  endif()
  set(outputs "")
  foreach(src IN LISTS A_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(name ${src} NAME_WE)
    set(out ${A_OUTPUT_DIR}/${name})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${A_OUTPUT_DIR}
      COMMAND $<TARGET_FILE:trq4gen> ${A_KIND} ${abs} ${out}
      DEPENDS ${abs} trq4gen
      COMMENT "Generating ${A_KIND} ${out}"
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
