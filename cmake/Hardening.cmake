# Debian's hardening flags for every program and library of the build (and so of the packages):
# what `dpkg-buildflags` gives with hardening=+all, less its optimisation, debug and path-map
# flags, which the build type and the tree decide. QUILLARY_HARDENING=OFF, or a machine without
# dpkg-buildflags, builds without them.
find_program(QUILLARY_DPKG_BUILDFLAGS dpkg-buildflags)
set(hardening_default OFF)
if(QUILLARY_DPKG_BUILDFLAGS AND NOT QUILLARY_FUZZ)
  set(hardening_default ON)
endif()
option(QUILLARY_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ${hardening_default})

if(QUILLARY_HARDENING)
  if(NOT QUILLARY_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "QUILLARY_HARDENING needs dpkg-buildflags (package dpkg-dev)")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${QUILLARY_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(QUILLARY_DEB_${kind} ${flags})
  endforeach()
  set(hardening_compile)
  foreach(flag ${QUILLARY_DEB_CPPFLAGS} ${QUILLARY_DEB_CXXFLAGS})
    # Fortification needs an optimised build (a warning, so an error with QUILLARY_WERROR, at -O0)
    # and stands in the way of the sanitizers' own checks.
    if(flag MATCHES "^-D_FORTIFY_SOURCE=" AND
       (CMAKE_BUILD_TYPE STREQUAL "Debug" OR QUILLARY_SANITIZE))
      continue()
    endif()
    if(flag MATCHES "^-(D_FORTIFY_SOURCE=|fstack-protector|fstack-clash-protection|fcf-protection|Wformat|Werror=format-security|Wdate-time)")
      list(APPEND hardening_compile ${flag})
    endif()
  endforeach()
  set(hardening_link)
  foreach(flag ${QUILLARY_DEB_LDFLAGS})
    if(flag MATCHES "^-Wl,-z,(relro|now)$")
      list(APPEND hardening_link ${flag})
    endif()
  endforeach()
  add_compile_options(${hardening_compile})
  add_link_options(${hardening_link})
  message(STATUS "Hardening flags: ${hardening_compile} ${hardening_link}")
endif()
