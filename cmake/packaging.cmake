# A .deb and a .tar.gz of the installed files: `cpack` in the build folder,
# or the package workflow preset.
set(CPACK_PACKAGE_NAME tavelix-index)
set(CPACK_PACKAGE_VENDOR "Tavelix")
set(CPACK_PACKAGE_CONTACT "Tavelix developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "index massage and sort for the Tavelix typesetting macro package")
set(CPACK_PACKAGE_DESCRIPTION
    "Run in a document folder after a typesetting run, tavelix-index reads the\nindex entries that the Tavelix macros wrote to masth.ind, sorts them\nalphabetically without regard to case, and writes them, recast for the\nmacros, to masth.sor.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION tex)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A static program needs no libraries; otherwise dpkg-shlibdeps names them.
if(TAVELIX_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
