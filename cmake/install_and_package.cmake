# What `cmake --install` puts where, and the packages cpack makes of it:
# on Linux a .deb of the programs linked against the system's libraries and
# a portable .tar.gz of their static twins (the package workflow preset);
# on Windows a .zip (the windows workflow preset). A plain install gives the
# programs of TAVELIX_PROGRAMS, the manual pages of TAVELIX_MANUAL_PAGES and
# the README; the copyright file, the Debian changelog and the examples go
# only into the packages, as a distribution brings its own.
include(GNUInstallDirs)

# The programs of the portable tarball, static whatever TAVELIX_STATIC says,
# so that they run on any Linux of their architecture: each is built from
# its program's sources, libraries, compile options and definitions.
if(TAVELIX_PORTABLE)
    foreach(program IN LISTS TAVELIX_PROGRAMS)
        get_target_property(sources ${program} SOURCES)
        get_target_property(libraries ${program} LINK_LIBRARIES)
        get_target_property(options ${program} COMPILE_OPTIONS)
        get_target_property(definitions ${program} COMPILE_DEFINITIONS)
        add_executable(${program}-portable ${sources})
        set_target_properties(${program}-portable PROPERTIES OUTPUT_NAME ${program}
            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/portable)
        target_link_libraries(${program}-portable PRIVATE ${libraries})
        if(options)
            target_compile_options(${program}-portable PRIVATE ${options})
        endif()
        if(definitions)
            target_compile_definitions(${program}-portable PRIVATE ${definitions})
        endif()
        tavelix_link_program(${program}-portable ON)
    endforeach()
endif()

# The manual pages, compressed for Linux and rendered as HTML for Windows,
# reproducibly: gzip -n leaves out the name and time.
find_program(GZIP gzip)
find_program(MANDOC mandoc)
if(WIN32 AND NOT MANDOC)
    message(FATAL_ERROR "The Windows archive's manual pages are made with mandoc (Debian package mandoc)")
elseif(NOT WIN32 AND NOT GZIP)
    message(FATAL_ERROR "The installed manual pages are compressed with gzip")
endif()
set(manual_outputs)
foreach(page IN LISTS TAVELIX_MANUAL_PAGES)
    get_filename_component(page_name ${page} NAME)
    set(page ${PROJECT_SOURCE_DIR}/${page})
    if(WIN32)
        get_filename_component(page_name ${page} NAME_WE)
        set(output ${CMAKE_CURRENT_BINARY_DIR}/${page_name}.html)
        set(command ${MANDOC} -Thtml ${page})
    else()
        set(output ${CMAKE_CURRENT_BINARY_DIR}/${page_name}.gz)
        set(command ${GZIP} -9nc ${page})
    endif()
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${command}" -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/write_output_of.cmake
        DEPENDS ${page} ${PROJECT_SOURCE_DIR}/cmake/write_output_of.cmake
        VERBATIM)
    list(APPEND manual_outputs ${output})
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${manual_outputs})

if(WIN32)
    # A folder to unpack anywhere: the programs and their documents side by side.
    install(TARGETS ${TAVELIX_PROGRAMS} RUNTIME DESTINATION . COMPONENT program)
    install(FILES ${manual_outputs} README.md LICENSE DESTINATION . COMPONENT documentation)
else()
    install(TARGETS ${TAVELIX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
    if(TAVELIX_PORTABLE)
        list(TRANSFORM TAVELIX_PROGRAMS APPEND -portable OUTPUT_VARIABLE portable_programs)
        install(TARGETS ${portable_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT portable
            EXCLUDE_FROM_ALL)
    endif()
    # A stripped install (cpack's, or `cmake --install --strip`) also drops
    # the compilers' version notes, which no one running the program needs.
    set(components program)
    if(TAVELIX_PORTABLE)
        list(APPEND components portable)
    endif()
    foreach(program IN LISTS TAVELIX_PROGRAMS)
        foreach(component IN LISTS components)
            set(only_when_asked)
            if(component STREQUAL "portable")
                set(only_when_asked EXCLUDE_FROM_ALL)
            endif()
            install(CODE "
                set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
                if(CMAKE_INSTALL_DO_STRIP AND EXISTS \"\${installed}\")
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment \"\${installed}\"
                        COMMAND_ERROR_IS_FATAL ANY)
                endif()" COMPONENT ${component} ${only_when_asked})
        endforeach()
    endforeach()
    install(FILES ${manual_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT documentation)
    install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documentation)

    # The Debian changelog of the packages, compressed as the manual pages are.
    set(changelog_output ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
    add_custom_command(OUTPUT ${changelog_output}
        COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${GZIP};-9nc;${PROJECT_SOURCE_DIR}/packaging/changelog"
            -DOUTPUT=${changelog_output} -P ${PROJECT_SOURCE_DIR}/cmake/write_output_of.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/cmake/write_output_of.cmake
        VERBATIM)
    add_custom_target(changelog ALL DEPENDS ${changelog_output})
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_output}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT package_documents EXCLUDE_FROM_ALL)
    # The sample index and what it sorts to, to try the programs on.
    install(FILES ${PROJECT_SOURCE_DIR}/examples/masth.ind ${PROJECT_SOURCE_DIR}/examples/masth.sor
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT package_documents EXCLUDE_FROM_ALL)
endif()

# Removes what `cmake --install` wrote from this build folder, and the
# project's folders that this leaves empty.
add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_CURRENT_BINARY_DIR}/install_manifest.txt -DPROJECT=${PROJECT_NAME}
        -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
    VERBATIM)

set(CPACK_PACKAGE_NAME tavelix-index)
set(CPACK_PACKAGE_VENDOR "Tavelix")
set(CPACK_PACKAGE_CONTACT "${TAVELIX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "index massage and sort for the Tavelix typesetting macro package")
set(CPACK_PACKAGE_DESCRIPTION
    "Run in a document folder after a typesetting run, tavelix-index reads the\nindex entries that the Tavelix macros wrote to masth.ind, sorts them\nalphabetically without regard to case, and writes them, recast for the\nmacros, to masth.sor. tavelix-index-check names beforehand the entries\nthat will print away from where a reader looks for them.")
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
if(NOT WIN32)
    cpack_add_component(package_documents)
endif()
if(TAVELIX_PORTABLE)
    cpack_add_component(portable)
endif()
