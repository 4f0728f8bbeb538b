# The include direction check on small trees: each wrong include must fail it, in each form a
# compiler would follow, and the right ones must pass. Run as
# `cmake -DCHECK=IncludeDirection.cmake -DWORK_DIR=... -P IncludeDirectionCatches.cmake`.
if(NOT CHECK OR NOT WORK_DIR)
    message(FATAL_ERROR "CHECK and WORK_DIR must be set")
endif()

# file;include line;whether the check must fail
set(cases
    "panels/Panel.h|#include \"editor/Editor.h\"|fail"
    "panels/display/Display.cpp|#include \"../../editor/Editor.h\"|fail"
    "panels/Panel.h|#include <editor/Editor.h>|fail"
    "ui/Widget.h|#include \"panels/Panel.h\"|fail"
    "ui/Widget.cpp|#include \"../editor/Editor.h\"|fail"
    "engine/filters/Filter.h|#include \"core/Core.h\"|fail"
    "engine/filters/Filter.h|#include \"ui/Widget.h\"|fail"
    "engine/Engine.h|#include \"assistant/Assistant.h\"|fail"
    "engine/filters/Filter.h|#  include \"../../panels/Panel.h\"|fail"
    "panels/Panel.h|#include \"ui/Widget.h\"|pass"
    "panels/display/Display.cpp|#include \"core/Core.h\"|pass"
    "panels/display/Display.cpp|#include \"Display.h\"|pass"
    "ui/Widget.cpp|#include \"engine/Engine.h\"|pass"
    "engine/filters/Filter.h|#include \"../Engine.h\"|pass"
    "editor/Editor.h|#include \"panels/Panel.h\"|pass"
    "panels/Panel.h|#include <vector>|pass")

set(files editor/Editor.h panels/Panel.h panels/display/Display.h panels/display/Display.cpp ui/Widget.h
    ui/Widget.cpp core/Core.h engine/Engine.h engine/filters/Filter.h assistant/Assistant.h)
set(failures "")
set(index 0)
foreach(entry IN LISTS cases)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 where)
    list(GET fields 1 line)
    list(GET fields 2 expected)
    set(tree "${WORK_DIR}/tree${index}")
    math(EXPR index "${index} + 1")
    file(REMOVE_RECURSE "${tree}")
    foreach(f IN LISTS files)
        file(WRITE "${tree}/${f}" "#pragma once\n")
    endforeach()
    file(APPEND "${tree}/${where}" "${line}\n")
    execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${tree} -P "${CHECK}" RESULT_VARIABLE result
                    OUTPUT_QUIET ERROR_QUIET)
    if(expected STREQUAL "fail" AND result EQUAL 0)
        list(APPEND failures "passed, but must fail: ${where}: ${line}")
    elseif(expected STREQUAL "pass" AND NOT result EQUAL 0)
        list(APPEND failures "failed, but must pass: ${where}: ${line}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "the include direction check is wrong:\n  ${text}")
endif()
message(STATUS "the include direction check tells wrong includes from right ones")
