# Build helpers shared by every module.

set(KORVA_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

if(KORVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# Options of our own code (not of third-party headers).
function(korva_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra
    -fexec-charset=ISO-8859-1
    -fvisibility=hidden -fvisibility-inlines-hidden)
  target_include_directories(${target} PRIVATE
    ${KORVA_ROOT}/include ${CMAKE_BINARY_DIR}/include)
endfunction()

# korva_add_library(<target> OUTPUT <name without lib/.so> EXPORTS <file>
#                   SOURCES ... [LIBS ...] [INCLUDES ...])
# A shared library that exports exactly the names listed in EXPORTS (one a
# line, '#' starts a comment); a test compares the list with the library's
# dynamic symbols.
function(korva_add_library target)
  cmake_parse_arguments(A "" "OUTPUT;EXPORTS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${target} SHARED ${A_SOURCES})
  korva_target_defaults(${target})
  if(A_OUTPUT)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_OUTPUT})
  endif()
  if(A_INCLUDES)
    target_include_directories(${target} PUBLIC ${A_INCLUDES})
  endif()
  if(A_LIBS)
    target_link_libraries(${target} PRIVATE ${A_LIBS})
  endif()
  if(A_EXPORTS)
    get_filename_component(exports ${A_EXPORTS} ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exports})
    file(STRINGS ${exports} lines)
    set(script "{\n")
    set(names "")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "#.*$" "" line "${line}")
      string(STRIP "${line}" line)
      if(line)
        string(APPEND names "    ${line};\n")
      endif()
    endforeach()
    if(names)
      string(APPEND script "  global:\n${names}")
    endif()
    string(APPEND script "  local: *;\n};\n")
    set(vs ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(WRITE ${vs} "${script}")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${vs}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${vs})
    if(KORVA_BUILD_TESTS)
      add_test(NAME ${target}.exports
               COMMAND ${KORVA_ROOT}/cmake/check_exports.sh $<TARGET_FILE:${target}> ${exports})
    endif()
  endif()
endfunction()

# korva_add_test(<target> SOURCES ... [LIBS ...] [ENV ...])
# A GoogleTest executable whose cases are registered one by one with CTest.
# Without KORVA_BUILD_TESTS the target still exists (so that modules may set
# its properties) but is left out of the default build and of CTest.
function(korva_add_test target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  korva_target_defaults(${target})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main ${A_LIBS} ${CMAKE_DL_LIBS})
  if(NOT KORVA_BUILD_TESTS)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${A_ENV}" TIMEOUT 300)
endfunction()
