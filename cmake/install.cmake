# Installation: the public header, the shared library and the static
# archive, a pkg-config file, a CMake package (find_package(iamf_dec) gives
# iamf_dec::iamf_dec), the player and its man page.
include(CMakePackageConfigHelpers)

set(IAMF_DEC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/iamf_dec)

install(FILES ${PROJECT_SOURCE_DIR}/src/iamf_dec/include/iamf_dec/iamf_dec.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/iamf_dec)
install(TARGETS iamf_dec_shared EXPORT iamf_dec_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS iamf_dec ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(EXPORT iamf_dec_targets NAMESPACE iamf_dec:: FILE iamf_decTargets.cmake DESTINATION ${IAMF_DEC_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/iamf_decConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/iamf_decConfig.cmake INSTALL_DESTINATION ${IAMF_DEC_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/iamf_decConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/iamf_decConfig.cmake ${PROJECT_BINARY_DIR}/iamf_decConfigVersion.cmake
        DESTINATION ${IAMF_DEC_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so an installed tree can
# be moved (or installed with `cmake --install --prefix`).
file(RELATIVE_PATH IAMF_DEC_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" IAMF_DEC_PC_TO_PREFIX "${IAMF_DEC_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/iamf_dec.pc.in ${PROJECT_BINARY_DIR}/iamf_dec.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/iamf_dec.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS spheric RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(candidate player/spheric.1 doc/spheric.1 man/spheric.1 docs/spheric.1)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${candidate})
    install(FILES ${PROJECT_SOURCE_DIR}/${candidate} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    break()
  endif()
endforeach()
