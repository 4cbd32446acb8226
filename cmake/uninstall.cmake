# Removes the files an install wrote, as its install_manifest.txt lists
# them, and then the folders named after the project that this left empty
# (the documents' folder); folders shared with other software stay. The
# manifest lists the paths without DESTDIR, which this puts before them
# as the install did.
# Called with -DMANIFEST=<build folder>/install_manifest.txt -DPROJECT=<name>.
if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "${MANIFEST} is missing: nothing was installed from this build folder")
endif()
file(STRINGS "${MANIFEST}" installed_files)
set(own_folders)
foreach(installed IN LISTS installed_files)
    set(installed "$ENV{DESTDIR}${installed}")
    if(EXISTS "${installed}" OR IS_SYMLINK "${installed}")
        message(STATUS "Removing ${installed}")
        file(REMOVE "${installed}")
    endif()
    get_filename_component(folder "${installed}" DIRECTORY)
    get_filename_component(folder_name "${folder}" NAME)
    if(folder_name STREQUAL PROJECT)
        list(APPEND own_folders "${folder}")
    endif()
endforeach()
list(REMOVE_DUPLICATES own_folders)
foreach(folder IN LISTS own_folders)
    file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(IS_DIRECTORY "${folder}" AND left STREQUAL "")
        message(STATUS "Removing ${folder}")
        file(REMOVE_RECURSE "${folder}")
    endif()
endforeach()
