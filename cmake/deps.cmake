# The codec and DSP libraries are found through pkg-config; a missing one
# stops the configure step and names the Debian package that provides it.
find_package(PkgConfig)
if(NOT PKG_CONFIG_FOUND)
  message(FATAL_ERROR "pkg-config not found: install the Debian package pkg-config (scripts/install-deps)")
endif()

function(spheric_require_module target module debian_package)
  pkg_check_modules(${target} QUIET IMPORTED_TARGET ${module})
  if(NOT ${target}_FOUND)
    message(FATAL_ERROR "${module} not found through pkg-config: install the Debian package ${debian_package} (scripts/install-deps)")
  endif()
endfunction()

spheric_require_module(OPUS opus libopus-dev)
spheric_require_module(FDKAAC fdk-aac libfdk-aac-dev)
spheric_require_module(FLAC flac libflac-dev)
spheric_require_module(SOXR soxr libsoxr-dev)
spheric_require_module(MYSOFA libmysofa libmysofa-dev)
spheric_require_module(KISSFFT kissfft-float libkissfft-dev)

# The HRTF set binaural output uses unless the host names another.
set(SPHERIC_DEFAULT_HRTF "/usr/share/libmysofa/default.sofa" CACHE FILEPATH
    "SOFA file of the default HRTF set (Debian package libmysofa1)")
