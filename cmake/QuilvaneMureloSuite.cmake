# Building the converter suite: its plug-in modules and programs land in one folder of the build tree laid out as
# the installed suite (decoder/, encoder/, DSPs/, blandro), so the build tree can be registered and used as is.

set(QM_SUITE_BINARY_DIR ${CMAKE_BINARY_DIR}/suite)
set(QM_SUITE_PLUGIN_HEADER ${CMAKE_SOURCE_DIR}/suite/plugin-api/PluginAPI.h)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QM_SUITE_PLUGIN_HEADER})

# The linker version script of a family, made from the family's export list in the plug-in header so that the
# names are written down once.
function(qm_suite_export_map family out_var)
    string(TOUPPER ${family} upper)
    file(READ ${QM_SUITE_PLUGIN_HEADER} header)
    # The list's body runs from its #define to the comment that opens the next family; it holds no "/" or "#".
    if(NOT header MATCHES "#define SX_${upper}_EXPORTS\\(X\\)([^/#]*)")
        message(FATAL_ERROR "No export list SX_${upper}_EXPORTS in ${QM_SUITE_PLUGIN_HEADER}")
    endif()
    string(REGEX MATCHALL "X\\(([A-Za-z_]+)," names "${CMAKE_MATCH_1}")
    set(lines "")
    foreach(entry IN LISTS names)
        string(REGEX REPLACE "X\\(([A-Za-z_]+)," "\\1" name "${entry}")
        string(APPEND lines "        ${name};\n")
    endforeach()
    set(map ${CMAKE_BINARY_DIR}/suite-build/exports-${family}.map)
    file(CONFIGURE OUTPUT ${map} CONTENT "{\n    global:\n${lines}    local:\n        *;\n};\n")
    set(${out_var} ${map} PARENT_SCOPE)
endfunction()

# qm_add_suite_plugin(target FAMILY decoder|encoder|dsp NAME file-title SOURCES ... [LIBS ...] [ICON file.png])
# Builds suite/<folder>/<NAME>.so exporting exactly its family's names; ICON is copied beside it as <NAME>.png.
# NAME is what people see ("mp3 (Lame)"); blanks and brackets are fine.
function(qm_add_suite_plugin target)
    cmake_parse_arguments(ARG "" "FAMILY;NAME;ICON" "SOURCES;LIBS" ${ARGN})
    if(ARG_FAMILY STREQUAL "decoder")
        set(folder decoder)
    elseif(ARG_FAMILY STREQUAL "encoder")
        set(folder encoder)
    elseif(ARG_FAMILY STREQUAL "dsp")
        set(folder DSPs)
    else()
        message(FATAL_ERROR "qm_add_suite_plugin(${target}): FAMILY must be decoder, encoder or dsp")
    endif()
    if(NOT ARG_NAME)
        message(FATAL_ERROR "qm_add_suite_plugin(${target}): NAME is required")
    endif()
    qm_add_plugin(${target} OUTPUT_NAME "${ARG_NAME}" DIRECTORY ${QM_SUITE_BINARY_DIR}/${folder}
        SOURCES ${ARG_SOURCES} LIBS sx_plugin_api ${ARG_LIBS})
    string(TOUPPER ${ARG_FAMILY} upper)
    target_compile_definitions(${target} PRIVATE SX_DECLARE_${upper}_EXPORTS)
    qm_suite_export_map(${ARG_FAMILY} map)
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
    if(QM_SANITIZE MATCHES "address|leak")
        # The leak check runs as a program ends. Some of the libraries a plug-in pulls in (FFmpeg's long list of
        # them) keep what their load-time constructors allocate in their own globals only; unloaded with the
        # plug-in, that memory would be reported as lost, from code that no longer has a name a suppression could
        # match. So in a leak-checked build a plug-in, once loaded, stays until the program ends.
        target_link_options(${target} PRIVATE -Wl,-z,nodelete)
    endif()
    if(ARG_ICON)
        get_filename_component(icon ${ARG_ICON} ABSOLUTE)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${icon} "${QM_SUITE_BINARY_DIR}/${folder}/${ARG_NAME}.png"
            VERBATIM)
    endif()
endfunction()

# qm_add_suite_program(target SOURCES ... [LIBS ...]): a program of the suite, built into the suite folder.
function(qm_add_suite_program target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    qm_add_executable(${target} SOURCES ${ARG_SOURCES} LIBS sx_plugin_api ${ARG_LIBS})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QM_SUITE_BINARY_DIR})
endfunction()
