# Functions that generate binary table files and test signing keys at build
# time with korva-tablegen (tools/tablegen). Included from the top level, so
# that every module can call them; the tool target itself is defined later
# (tools/ is added after the modules), which CMake resolves at generation.

# The test signing key of builds whose configuration directory lies in the
# build tree (the presets): its public half is the default verification key,
# "clepublique.pem" of that directory, so that a file signed with
# ${KORVA_TEST_SIGNING_KEY} verifies without any [commun] clepublique. Targets
# that use the key depend on the target korva_test_signing_key.
set(KORVA_TEST_SIGNING_KEY ${CMAKE_BINARY_DIR}/keys/test-signature.key)

# korva_generate_table(OUTPUT <file> SOURCE <source.txt>
#                      [SIGN <private key file>] [TARGET <custom target>]
#                      [DEPENDS <files read through str:@/fix:@>...])
# Writes <file> from the readable source (format: tools/tablegen/README.md).
# SIGN makes a signed file (control type 2) with that private key. TARGET
# creates a custom target (built by default) that other targets of any
# directory can depend on.
function(korva_generate_table)
  cmake_parse_arguments(A "" "OUTPUT;SOURCE;SIGN;TARGET" "DEPENDS" ${ARGN})
  if(NOT A_OUTPUT OR NOT A_SOURCE)
    message(FATAL_ERROR "korva_generate_table: OUTPUT and SOURCE are required")
  endif()
  set(cmd korva-tablegen ${A_SOURCE} ${A_OUTPUT})
  set(deps korva-tablegen ${A_SOURCE} ${A_DEPENDS})
  if(A_SIGN)
    list(APPEND cmd --key ${A_SIGN})
    list(APPEND deps ${A_SIGN})
  endif()
  add_custom_command(OUTPUT ${A_OUTPUT}
    COMMAND ${cmd}
    DEPENDS ${deps}
    COMMENT "Generating binary table file ${A_OUTPUT}"
    VERBATIM)
  if(A_TARGET)
    add_custom_target(${A_TARGET} ALL DEPENDS ${A_OUTPUT})
  endif()
endfunction()

# korva_generate_test_key(PRIVATE <key file> PUBLIC <key.pem> [TARGET <target>])
# Makes a 1024-bit RSA TEST key pair at build time: the private key in the
# signing key file format (mode 0600), the public key as PEM (the form that
# [commun] clepublique of korva.ini names for verification).
function(korva_generate_test_key)
  cmake_parse_arguments(A "" "PRIVATE;PUBLIC;TARGET" "" ${ARGN})
  if(NOT A_PRIVATE OR NOT A_PUBLIC)
    message(FATAL_ERROR "korva_generate_test_key: PRIVATE and PUBLIC are required")
  endif()
  add_custom_command(OUTPUT ${A_PRIVATE} ${A_PUBLIC}
    COMMAND korva-tablegen keygen ${A_PRIVATE} ${A_PUBLIC}
    DEPENDS korva-tablegen
    COMMENT "Generating test signing key ${A_PRIVATE}"
    VERBATIM)
  if(A_TARGET)
    add_custom_target(${A_TARGET} ALL DEPENDS ${A_PRIVATE} ${A_PUBLIC})
  endif()
endfunction()
