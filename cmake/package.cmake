# The Debian package of the whole install (scripts/package runs it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME spheric)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IAMF immersive audio decoder library and player")
set(CPACK_PACKAGE_DESCRIPTION "The iamf_dec library (shared and static, header, pkg-config and CMake files) and the spheric player, which decodes IAMF streams and MP4 files to WAV.")
set(CPACK_PACKAGE_CONTACT "spheric developers")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies on the codec libraries come from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
