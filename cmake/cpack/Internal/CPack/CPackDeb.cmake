# CPack's own Debian module, found first through CPACK_MODULE_PATH (cmake/Packaging.cmake), then
# without the ldconfig calls it adds to postinst and postrm for every library under /usr/lib: the
# packages' libraries are private ones in /usr/lib/quillary-agent, found through the programs' run
# path, which ldconfig never reads (lintian: maintscript-calls-ldconfig). The package test fails
# if a CMake release stops honouring this.
include(${CMAKE_ROOT}/Modules/Internal/CPack/CPackDeb.cmake)
set(GEN_CPACK_DEBIAN_GENERATE_POSTINST 0)
set(GEN_CPACK_DEBIAN_GENERATE_POSTRM 0)
