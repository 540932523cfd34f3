# Build helpers shared by every module.

set(KORVA_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(KORVA_SOURCE_DIR ${KORVA_ROOT} ABSOLUTE)

# replay: fuzz targets replay their corpora in the test build; libfuzzer
# (clang): the whole tree is instrumented for coverage and the fuzz targets
# are libFuzzer binaries (tools/fuzz.sh).
set(KORVA_FUZZ_ENGINE "replay" CACHE STRING "replay or libfuzzer")
# The first report of either sanitizer ends the run as a crash, so that a
# campaign (and the test command's short one) fails on undefined behaviour
# as it does on a memory fault; tests/fuzzbuild checks it.
set(KORVA_FUZZ_COMPILE_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
set(KORVA_FUZZ_LINK_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
if(KORVA_FUZZ_ENGINE STREQUAL "libfuzzer")
  add_compile_options(${KORVA_FUZZ_COMPILE_FLAGS})
  add_link_options(${KORVA_FUZZ_LINK_FLAGS})
endif()

if(KORVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
# Data races: an abort request of the serial plug-in comes from another
# thread (preset tsan).
if(KORVA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Options of our own code (not of third-party headers). KEEP_SOURCE_PATHS:
# a test, never installed, that finds its fixtures beside its source file
# (__FILE__).
function(korva_target_defaults target)
  cmake_parse_arguments(A "KEEP_SOURCE_PATHS" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE
    -Wall -Wextra
    -fvisibility=hidden -fvisibility-inlines-hidden)
  # The system's texts are ISO 8859-1 bytes; clang only knows UTF-8 literals,
  # so its builds (warning checks, fuzzing) keep the sources' encoding.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fexec-charset=ISO-8859-1)
  endif()
  target_include_directories(${target} PRIVATE
    ${KORVA_ROOT}/include ${CMAKE_BINARY_DIR}/include)
  # What is compiled names no path of the build tree or of the checkout
  # (debug information, generated headers, __FILE__ of assertions): an
  # installed file points back at neither; paths are left relative to them.
  # The compiler tries the map given last first, and the build tree often
  # lies in the checkout: the build tree's map comes last.
  if(NOT A_KEEP_SOURCE_PATHS)
    target_compile_options(${target} PRIVATE "-ffile-prefix-map=${KORVA_SOURCE_DIR}/=")
  endif()
  target_compile_options(${target} PRIVATE "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")
endfunction()

include(GNUInstallDirs)

# korva_install_program(<target>)
# Installs a program in bin/; it finds the libraries in the prefix's library
# folder, wherever the prefix lies.
function(korva_install_program target)
  file(RELATIVE_PATH up "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "\$ORIGIN/${up}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# korva_c_header_test(<header>...)
# Each public header must compile alone as C11 (a host may be written in C).
function(korva_c_header_test)
  if(NOT KORVA_BUILD_TESTS)
    return()
  endif()
  foreach(h IN LISTS ARGN)
    get_filename_component(abs ${h} ABSOLUTE)
    get_filename_component(base ${h} NAME)
    add_test(NAME header.c11.${base}
             COMMAND ${KORVA_ROOT}/cmake/check_c_header.sh ${abs} ${KORVA_ROOT}/include ${CMAKE_BINARY_DIR}/include)
  endforeach()
endfunction()

# korva_add_library(<target> OUTPUT <name without lib/.so> EXPORTS <file>
#                   SOURCES ... [LIBS ...] [INCLUDES ...]
#                   [DELIVERABLE] [PUBLIC_HEADERS header...])
# A shared library that exports exactly the names listed in EXPORTS (one a
# line, '#' starts a comment); a test compares the list with the library's
# dynamic symbols. A DELIVERABLE is installed (library and PUBLIC_HEADERS by
# GNUInstallDirs) and binds its calls to its own functions to itself
# (-Bsymbolic-functions): a host's function of the same name never replaces
# them. Every public header is checked to compile as C.
function(korva_add_library target)
  cmake_parse_arguments(A "DELIVERABLE" "OUTPUT;EXPORTS" "SOURCES;LIBS;INCLUDES;PUBLIC_HEADERS" ${ARGN})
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
  if(A_PUBLIC_HEADERS)
    korva_c_header_test(${A_PUBLIC_HEADERS})
  endif()
  if(A_DELIVERABLE)
    target_link_options(${target} PRIVATE "LINKER:-Bsymbolic-functions")
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    if(A_PUBLIC_HEADERS)
      install(FILES ${A_PUBLIC_HEADERS} ${KORVA_ROOT}/include/korva/export.h
              DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korva)
    endif()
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
# its properties) but is left out of the default build and of CTest, and
# GoogleTest is not looked for.
function(korva_add_test target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  korva_target_defaults(${target} KEEP_SOURCE_PATHS)
  target_link_libraries(${target} PRIVATE ${A_LIBS} ${CMAKE_DL_LIBS})
  if(NOT KORVA_BUILD_TESTS)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${A_ENV}" TIMEOUT 300)
endfunction()
