# Every header of the rating libraries' public include folders is a plain-C
# header: each one alone compiles as C99 with the shared include folder.
# usage: cmake -DCC=<C compiler> -DROOT=<repository root> -DWORK=<scratch folder>
#        -P entetes_c.cmake
file(GLOB_RECURSE entetes ${ROOT}/rating/*/include/* ${ROOT}/rating/*/*/include/*)
if(NOT entetes)
  message(FATAL_ERROR "no public header found under ${ROOT}/rating")
endif()
set(echecs "")
foreach(h IN LISTS entetes)
  if(NOT h MATCHES "\\.h$")
    list(APPEND echecs "${h}: not a C header")
    continue()
  endif()
  file(WRITE ${WORK}/entete.c "#include \"${h}\"\n")
  execute_process(COMMAND ${CC} -std=c99 -pedantic-errors -Wall -Werror -fsyntax-only -I${ROOT}/include ${WORK}/entete.c
    RESULT_VARIABLE r OUTPUT_VARIABLE sortie ERROR_VARIABLE sortie)
  if(NOT r EQUAL 0)
    list(APPEND echecs "${h}: ${sortie}")
  endif()
endforeach()
if(echecs)
  string(REPLACE ";" "\n" echecs "${echecs}")
  message(FATAL_ERROR "public headers that are not plain C:\n${echecs}")
endif()
