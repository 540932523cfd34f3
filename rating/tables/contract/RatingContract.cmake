# The rating engine contract conformance test: one executable that loads an
# engine library by name and drives its eight operations as the rating front
# does. Each engine joins with one line in its own CMakeLists.txt:
#
#   korva_rating_contract(<letter> LIBRARY <target> PREFIX <TRQx_> NUMBER <n>
#       [LETTER <version letter>] [VERSION_FILES <n>...] [PACKAGES <dir>]
#       [INVOICE <hex file>] [DEPENDS <generator targets>...] [PROTECTED_INI])
#
# PACKAGES: the engine's table directory ([trq] repertoiretable); INVOICE: a
# zone (hexadecimal text, '#' comments) that the engine rates with code 0;
# LETTER and VERSION_FILES: what the engine shows in group 3780 and writes into
# the working directory, when it shows any.
# PROTECTED_INI: the engine reads its ini file only as the front does (a
# regular file that no one but root or the running user could have written);
# the engines of the system do, the stand-ins of the outside engines need not.
include_guard(GLOBAL)

if(KORVA_BUILD_TESTS)
  add_executable(rating_contract_test ${CMAKE_CURRENT_LIST_DIR}/contract_test.cpp)
  korva_target_defaults(rating_contract_test)
  target_link_libraries(rating_contract_test PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
  target_include_directories(rating_contract_test PRIVATE ${KORVA_ROOT}/rating/test_support)
endif()

function(korva_rating_contract engine)
  if(NOT KORVA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "PROTECTED_INI" "LIBRARY;PREFIX;NUMBER;LETTER;PACKAGES;INVOICE" "VERSION_FILES;DEPENDS" ${ARGN})
  string(REPLACE ";" "," files "${A_VERSION_FILES}")
  add_test(NAME rating.contract.${engine} COMMAND rating_contract_test)
  set_tests_properties(rating.contract.${engine} PROPERTIES TIMEOUT 120 ENVIRONMENT
    "KORVA_CONTRACT_LIBRARY=$<TARGET_FILE_NAME:${A_LIBRARY}>;KORVA_CONTRACT_PREFIX=${A_PREFIX};KORVA_CONTRACT_NUMBER=${A_NUMBER};KORVA_CONTRACT_LETTER=${A_LETTER};KORVA_CONTRACT_VERSION_FILES=${files};KORVA_CONTRACT_PACKAGES=${A_PACKAGES};KORVA_CONTRACT_INVOICE=${A_INVOICE};KORVA_CONTRACT_PROTECTED_INI=${A_PROTECTED_INI}")
  add_dependencies(rating_contract_test ${A_LIBRARY} ${A_DEPENDS})
endfunction()
