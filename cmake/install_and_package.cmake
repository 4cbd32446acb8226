# What `cmake --install` puts where, and the packages cpack makes of it:
# on Linux a .deb of the program linked against the system's libraries and
# a portable .tar.gz of the static program (the package workflow preset);
# on Windows a .zip (the windows workflow preset).
include(GNUInstallDirs)

# The manual page, compressed for Linux and rendered as HTML for Windows,
# reproducibly: gzip -n leaves out the name and time.
find_program(GZIP gzip)
find_program(MANDOC mandoc)
set(manual_page ${PROJECT_SOURCE_DIR}/man/tavelix-index.1)
if(WIN32)
    if(NOT MANDOC)
        message(FATAL_ERROR "The Windows archive's manual page is made with mandoc (Debian package mandoc)")
    endif()
    set(manual_output ${CMAKE_CURRENT_BINARY_DIR}/tavelix-index.html)
    set(manual_command ${MANDOC} -Thtml ${manual_page})
else()
    if(NOT GZIP)
        message(FATAL_ERROR "The installed manual page is compressed with gzip")
    endif()
    set(manual_output ${CMAKE_CURRENT_BINARY_DIR}/tavelix-index.1.gz)
    set(manual_command ${GZIP} -9nc ${manual_page})
endif()
add_custom_command(OUTPUT ${manual_output}
    COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${manual_command}" -DOUTPUT=${manual_output}
        -P ${PROJECT_SOURCE_DIR}/cmake/write_output_of.cmake
    DEPENDS ${manual_page} ${PROJECT_SOURCE_DIR}/cmake/write_output_of.cmake
    VERBATIM)
add_custom_target(manual_page ALL DEPENDS ${manual_output})

# The Debian changelog, compressed the same way.
set(changelog_output ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
if(NOT WIN32)
    add_custom_command(OUTPUT ${changelog_output}
        COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${GZIP};-9nc;${PROJECT_SOURCE_DIR}/packaging/changelog"
            -DOUTPUT=${changelog_output} -P ${PROJECT_SOURCE_DIR}/cmake/write_output_of.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/cmake/write_output_of.cmake
        VERBATIM)
    add_custom_target(changelog ALL DEPENDS ${changelog_output})
endif()

if(WIN32)
    # A folder to unpack anywhere: the program and its documents side by side.
    install(TARGETS tavelix-index RUNTIME DESTINATION . COMPONENT program)
    install(FILES ${manual_output} README.md LICENSE DESTINATION . COMPONENT documentation)
else()
    install(TARGETS tavelix-index RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
    if(TAVELIX_PORTABLE)
        install(TARGETS tavelix-index-portable RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT portable
            EXCLUDE_FROM_ALL)
    endif()
    install(FILES ${manual_output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT documentation)
    install(FILES README.md ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_output}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documentation)
endif()

# The checker goes beside the sorter, in the same components, with its own
# manual page made the same way.
set(check_manual_page ${PROJECT_SOURCE_DIR}/man/tavelix-index-check.1)
if(WIN32)
    set(check_manual_output ${CMAKE_CURRENT_BINARY_DIR}/tavelix-index-check.html)
    set(check_manual_command ${MANDOC} -Thtml ${check_manual_page})
else()
    set(check_manual_output ${CMAKE_CURRENT_BINARY_DIR}/tavelix-index-check.1.gz)
    set(check_manual_command ${GZIP} -9nc ${check_manual_page})
endif()
add_custom_command(OUTPUT ${check_manual_output}
    COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${check_manual_command}" -DOUTPUT=${check_manual_output}
        -P ${PROJECT_SOURCE_DIR}/cmake/write_output_of.cmake
    DEPENDS ${check_manual_page} ${PROJECT_SOURCE_DIR}/cmake/write_output_of.cmake
    VERBATIM)
add_custom_target(check_manual_page ALL DEPENDS ${check_manual_output})
if(WIN32)
    install(TARGETS tavelix-index-check RUNTIME DESTINATION . COMPONENT program)
    install(FILES ${check_manual_output} DESTINATION . COMPONENT documentation)
else()
    install(TARGETS tavelix-index-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
    if(TAVELIX_PORTABLE)
        install(TARGETS tavelix-index-check-portable RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT portable
            EXCLUDE_FROM_ALL)
    endif()
    install(FILES ${check_manual_output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT documentation)
endif()

set(CPACK_PACKAGE_NAME tavelix-index)
set(CPACK_PACKAGE_VENDOR "Tavelix")
set(CPACK_PACKAGE_CONTACT "${TAVELIX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "index massage and sort for the Tavelix typesetting macro package")
set(CPACK_PACKAGE_DESCRIPTION
    "Run in a document folder after a typesetting run, tavelix-index reads the\nindex entries that the Tavelix macros wrote to masth.ind, sorts them\nalphabetically without regard to case, and writes them, recast for the\nmacros, to masth.sor.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
# Each generator picks its components (cmake/cpack_components.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_components.cmake)
set(CPACK_TAVELIX_PORTABLE ${TAVELIX_PORTABLE})
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME tavelix-index)
set(CPACK_DEBIAN_PACKAGE_SECTION tex)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A static program needs no libraries; otherwise dpkg-shlibdeps names them.
if(TAVELIX_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
cpack_add_component(program REQUIRED)
cpack_add_component(documentation REQUIRED)
if(TAVELIX_PORTABLE)
    cpack_add_component(portable)
endif()
