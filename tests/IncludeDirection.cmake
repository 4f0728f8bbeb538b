# Fails when an include points the wrong way between the source folders: editor -> panels -> ui,
# and everything -> core -> engine. Run as `cmake -DSOURCE_DIR=... -P IncludeDirection.cmake`.
cmake_policy(SET CMP0057 NEW)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Each folder with the top-level folders its files may not include.
set(forbidden_engine core assistant editor panels ui)
set(forbidden_ui core assistant editor panels)
set(forbidden_panels editor)

set(wrong "")
foreach(folder engine ui panels)
    file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.hpp"
         "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(file IN LISTS files)
        get_filename_component(here "${file}" DIRECTORY)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">].*" "\\1;\\2" parsed "${line}")
            list(GET parsed 0 form)
            list(GET parsed 1 path)
            # Where the compiler finds it: beside the file for a quoted include, else from the
            # source root; what is found in neither place is a framework's or the system's.
            if(form STREQUAL "\"" AND EXISTS "${here}/${path}")
                get_filename_component(found "${here}/${path}" ABSOLUTE)
            elseif(EXISTS "${SOURCE_DIR}/${path}")
                get_filename_component(found "${SOURCE_DIR}/${path}" ABSOLUTE)
            else()
                continue()
            endif()
            file(RELATIVE_PATH inSource "${SOURCE_DIR}" "${found}")
            string(REGEX MATCH "^[^/]+" top "${inSource}")
            if(top IN_LIST forbidden_${folder})
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
                list(APPEND wrong "${shown} includes ${path}")
            endif()
        endforeach()
    endforeach()
endforeach()

if(wrong)
    list(JOIN wrong "\n  " text)
    message(FATAL_ERROR "includes against the folders' direction:\n  ${text}")
endif()
message(STATUS "includes follow the folders' direction")
