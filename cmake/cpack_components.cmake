# Read by cpack once for each generator: the .deb holds the programs linked
# against the system's libraries, the portable .tar.gz the static ones; both
# hold the copyright file and the changelog, which a plain install leaves out.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL program documentation package_documents)
elseif(CPACK_GENERATOR STREQUAL "TGZ" AND CPACK_TAVELIX_PORTABLE)
    set(CPACK_COMPONENTS_ALL portable documentation package_documents)
endif()
# An archive unpacks into a folder of its own name.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
