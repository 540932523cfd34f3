# What a host developer finds after `cmake --install`: one pkg-config file per
# library (lib/pkgconfig/korva-<name>.pc) and a CMake package
# (lib/cmake/Korva, find_package(Korva) giving Korva::<name>).
#
# Only shared libraries are installed: a host links the libraries it calls,
# and their own dependencies are found by the linker through the libraries'
# DT_NEEDED entries. Requires.private names only our own packages, which
# every installation holds (pkg-config insists on finding each package named
# there, even for a shared link: a package of OpenSSL or SpiderMonkey would be
# demanded of hosts that never link them); the platform's own libraries
# (reader manager, data exchange, script module, rating engines 8 and M) are
# not ours to describe and appear as plain -l flags of Libs.private.

set(KORVA_PACKAGE_LIBS "")

# korva_package(<lib> DESC <text> [REQUIRES <pkg>...] [PLATFORM <lib>...])
function(korva_package lib)
  cmake_parse_arguments(A "" "DESC" "REQUIRES;PLATFORM" ${ARGN})
  if(NOT TARGET ${lib})
    message(FATAL_ERROR "korva_package: no library target ${lib}")
  endif()
  set(PC_LIB ${lib})
  set(PC_NAME ${lib})
  set(PC_DESC "${A_DESC}")
  list(JOIN A_REQUIRES " " PC_REQUIRES_PRIVATE)
  set(PC_LIBS_PRIVATE "")
  foreach(p IN LISTS A_PLATFORM)
    string(APPEND PC_LIBS_PRIVATE " -l${p}")
  endforeach()
  string(STRIP "${PC_LIBS_PRIVATE}" PC_LIBS_PRIVATE)
  # From lib/pkgconfig (or lib/<arch>/pkgconfig) back up to the prefix.
  set(PC_UP "..")
  string(REPLACE "/" ";" parts "${CMAKE_INSTALL_LIBDIR}")
  foreach(p IN LISTS parts)
    string(APPEND PC_UP "/..")
  endforeach()
  configure_file(${KORVA_ROOT}/cmake/package/korva.pc.in
                 ${CMAKE_BINARY_DIR}/package/korva-${lib}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/korva-${lib}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  set(KORVA_PACKAGE_LIBS ${KORVA_PACKAGE_LIBS} ${lib} PARENT_SCOPE)
endfunction()

korva_package(commod DESC "KORVA common data module: zones, dictionary control, table files, ini files, trace")
korva_package(billsvc DESC "KORVA billing services (NKL_, YUB_)"
  REQUIRES korva-commod PLATFORM script exchange)
korva_package(cardsvc DESC "KORVA professional-card services (ZRM_) and their cryptographic primitives"
  PLATFORM tremocl tremoin platsvc)
korva_package(serproto DESC "KORVA serial reader protocol plug-in of the reader manager")
korva_package(rateu DESC "KORVA rating table library and rating engine U")
korva_package(rater DESC "KORVA rating engine R" REQUIRES korva-rateu)
korva_package(rate4 DESC "KORVA rating engine 4" REQUIRES korva-rateu)
korva_package(rate DESC "KORVA rating front (TRQ_)"
  REQUIRES korva-rateu korva-rate4 korva-rater PLATFORM rate8 ratem exchange)
korva_package(tarifref DESC "KORVA tariff referential (VKD_)")

include(CMakePackageConfigHelpers)
set(PKG_UP "../..")
string(REPLACE "/" ";" parts "${CMAKE_INSTALL_LIBDIR}")
foreach(p IN LISTS parts)
  string(APPEND PKG_UP "/..")
endforeach()
configure_file(${KORVA_ROOT}/cmake/package/KorvaConfig.cmake.in
               ${CMAKE_BINARY_DIR}/package/KorvaConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/KorvaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/KorvaConfig.cmake
              ${CMAKE_BINARY_DIR}/package/KorvaConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korva)
