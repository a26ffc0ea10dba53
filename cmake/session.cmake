# The services the tests run in (session/: a headless display, the Wine
# prefixes, a desktop with a window manager, a sound server), as ctest
# fixtures: each service is started by a test of its own before the first
# test that needs it and stopped after the last, so `ctest -R NAME` starts
# just what NAME needs. A test says what it needs with vu_test_needs, once;
# session/run then hands it those services (and no sound server unless it
# needs one). The services keep their state in the build folder's session/.
set(VU_SESSION_DIR ${CMAKE_BINARY_DIR}/session)
set(VU_SESSION_RUN ${CMAKE_SOURCE_DIR}/session/run)

# What each service needs in turn: a prefix serves a display.
set(VU_SERVICE_NEEDS_wine display)
set(VU_SERVICE_NEEDS_dpi display)
set(VU_SERVICE_NEEDS_desktop-wine desktop)

# vu_test_needs(TEST... NEEDS SERVICE...): TEST runs with SERVICE started (and
# what SERVICE needs), and is handed what names it.
function(vu_test_needs)
    cmake_parse_arguments(ARG "" "" "NEEDS" ${ARGN})
    set(services)
    foreach(service ${ARG_NEEDS})
        list(APPEND services ${VU_SERVICE_NEEDS_${service}} ${service})
    endforeach()
    foreach(test ${ARG_UNPARSED_ARGUMENTS})
        get_property(required TEST ${test} PROPERTY FIXTURES_REQUIRED)
        set(added ${services})
        if(required)
            list(REMOVE_ITEM added ${required})
        endif()
        list(REMOVE_DUPLICATES added)
        if(NOT added)
            continue()
        endif()
        list(JOIN added " " named)
        set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${added})
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                     "VU_SESSION_DIR=set:${VU_SESSION_DIR}" "VU_BUILD_DIR=set:${CMAKE_BINARY_DIR}"
                     "VU_SESSION_NEEDS=string_append: ${named}")
    endforeach()
endfunction()

# vu_session_service(NAME SCRIPT [ARGUMENT...]): the fixture NAME, started by
# `session/SCRIPT start ARGUMENT...` and stopped by `session/SCRIPT stop ARGUMENT...`.
function(vu_session_service name script)
    foreach(verb start stop)
        add_test(NAME session_${name}_${verb}
                 COMMAND ${VU_SESSION_RUN} bash ${CMAKE_SOURCE_DIR}/session/${script} ${verb} ${ARGN})
        set_tests_properties(session_${name}_${verb} PROPERTIES TIMEOUT 600 LABELS session
                             ENVIRONMENT_MODIFICATION "VU_SESSION_DIR=set:${VU_SESSION_DIR};VU_BUILD_DIR=set:${CMAKE_BINARY_DIR}")
        if(VU_SERVICE_NEEDS_${name})
            vu_test_needs(session_${name}_${verb} NEEDS ${VU_SERVICE_NEEDS_${name}})
        endif()
    endforeach()
    # Labelled, if by no subject of tests/: no test of one.
    set_property(GLOBAL APPEND PROPERTY VU_LABELLED_TESTS session_${name}_start session_${name}_stop)
    set_tests_properties(session_${name}_start PROPERTIES FIXTURES_SETUP ${name})
    set_tests_properties(session_${name}_stop PROPERTIES FIXTURES_CLEANUP ${name})
endfunction()

#                  fixture       script   its arguments
vu_session_service(display       display)
vu_session_service(wine          prefix   wine)
vu_session_service(dpi           prefix   dpi)
vu_session_service(desktop       desktop)
vu_session_service(desktop-wine  prefix   desktop-wine)
vu_session_service(sound         sound)
