# Fails when an include points the wrong way between the source folders: editor -> panels -> ui,
# and everything -> core -> engine. Run as `cmake -DSOURCE_DIR=... -P IncludeDirection.cmake`.
cmake_policy(SET CMP0057 NEW)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# Each folder with the top-level folders its files may not include.
set(forbidden_engine core assistant editor panels ui)
set(forbidden_ui core assistant editor panels)
set(forbidden_panels editor)

set(wrong "")
foreach(folder engine ui panels)
    file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]*)\".*" "\\1" path "${line}")
            string(REGEX MATCH "^[^/]+" top "${path}")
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
