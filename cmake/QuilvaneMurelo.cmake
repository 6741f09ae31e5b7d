# Shared compile settings and the helper functions every folder uses.

add_library(qm_settings INTERFACE)
target_compile_features(qm_settings INTERFACE cxx_std_20 c_std_11)
target_compile_options(qm_settings INTERFACE
    -Wall -Wextra
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>
    -fvisibility=hidden
    $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
target_compile_definitions(qm_settings INTERFACE
    QT_NO_KEYWORDS _FILE_OFFSET_BITS=64)
if(QM_SANITIZE)
    # A finding fails the test that made it, rather than scrolling past in its output.
    target_compile_options(qm_settings INTERFACE -fsanitize=${QM_SANITIZE} -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    target_link_options(qm_settings INTERFACE -fsanitize=${QM_SANITIZE})
endif()

set(QM_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_stamp.c.in)

# Every binary carries the project's version in an ELF section of its own, read back by GetFileVersionNumbers.
function(qm_stamp_version target)
    set(QM_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
    set(QM_VERSION_MINOR ${PROJECT_VERSION_MINOR})
    set(QM_VERSION_PATCH ${PROJECT_VERSION_PATCH})
    set(QM_VERSION_TWEAK ${PROJECT_VERSION_TWEAK})
    set(stamp ${CMAKE_BINARY_DIR}/version_stamp.c)
    # configure_file rewrites the file only when its text changes, so a new version reaches every binary.
    configure_file(${QM_VERSION_TEMPLATE} ${stamp} @ONLY)
    target_sources(${target} PRIVATE ${stamp})
endfunction()

# qm_add_library(name [STATIC|SHARED] SOURCES ... [LIBS ...])
function(qm_add_library name)
    cmake_parse_arguments(ARG "STATIC;SHARED" "" "SOURCES;LIBS" ${ARGN})
    if(ARG_SHARED)
        add_library(${name} SHARED ${ARG_SOURCES})
        qm_stamp_version(${name})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
        set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE qm_settings)
endfunction()

# qm_add_plugin(name OUTPUT_NAME file DIRECTORY dir SOURCES ... [LIBS ...]): a module loaded by path at run time.
function(qm_add_plugin name)
    cmake_parse_arguments(ARG "" "OUTPUT_NAME;DIRECTORY" "SOURCES;LIBS" ${ARGN})
    add_library(${name} MODULE ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE qm_settings ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
    if(ARG_OUTPUT_NAME)
        set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
    endif()
    if(ARG_DIRECTORY)
        set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_DIRECTORY})
    endif()
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
    qm_stamp_version(${name})
endfunction()

# qm_add_executable(name SOURCES ... [LIBS ...])
function(qm_add_executable name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE qm_settings ${ARG_LIBS})
    qm_stamp_version(${name})
endfunction()

# qm_add_test(name [SANITIZE] [THREAD_SANITIZE] [APPLICATION GUI|WIDGETS] SOURCES ... [LIBS ...]): one GoogleTest
# program per module, with the shared main() (tests/support), its cases discovered by CTest. The test script runs
# some programs again in sanitizer builds, and these two options alone choose them: each labels the program's cases
# and adds the program to the target that pass builds.
#   SANITIZE         label "sanitize", target qm_sanitize_tests (address and undefined-behaviour sanitizers): the
#                    programs that exercise threads, child processes and parsers.
#   THREAD_SANITIZE  label "tsan", target qm_thread_sanitize_tests (thread sanitizer): the programs that run
#                    conversions, waits and stores on threads of their own.
# APPLICATION makes its application object a QGuiApplication or a QApplication instead of a QCoreApplication.
function(qm_add_test name)
    cmake_parse_arguments(ARG "SANITIZE;THREAD_SANITIZE" "APPLICATION" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set(labels)
    if(ARG_SANITIZE)
        list(APPEND labels sanitize)
        add_dependencies(qm_sanitize_tests ${name})
    endif()
    if(ARG_THREAD_SANITIZE)
        list(APPEND labels tsan)
        add_dependencies(qm_thread_sanitize_tests ${name})
    endif()
    target_link_libraries(${name} PRIVATE qm_settings qm_testutils GTest::gtest GTest::gmock ${ARG_LIBS})
    if(ARG_APPLICATION STREQUAL "GUI")
        target_link_libraries(${name} PRIVATE qm_test_gui_application)
    elseif(ARG_APPLICATION STREQUAL "WIDGETS")
        target_link_libraries(${name} PRIVATE qm_test_widget_application)
    elseif(ARG_APPLICATION)
        message(FATAL_ERROR "qm_add_test(${name}): APPLICATION is GUI or WIDGETS, not ${ARG_APPLICATION}")
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
    qm_stamp_version(${name})
    include(GoogleTest)
    # Every table of cases names its rows (INSTANTIATE_TEST_SUITE_P's name generator), so a case's CTest name is
    # that name alone; without NO_PRETTY_VALUES CTest would append the parameter's bytes to it. A disabled case runs
    # only as the child process of another case, which asks for it: CTest does not list it.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_FILTER "-*DISABLED_*"
        PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    if(labels)
        # The discovered cases take their properties as one flat list of names and values, which would split a list
        # of labels apart; so a file of our own, which CTest reads after the one that adds the cases, labels them
        # through the list of their names that discovery leaves. A program not built has no cases to label.
        set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
        file(CONFIGURE OUTPUT ${label_file} @ONLY CONTENT "if(DEFINED @name@_TESTS)
    set_tests_properties(\${@name@_TESTS} PROPERTIES LABELS \"@labels@\")
endif()
")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
    endif()
endfunction()
