# The runner of blandro: a scripted stand-in child for the cases the real program cannot show, and whole runs of
# the real blandro with the suite's plug-ins.
qm_add_executable(sx_fake_blandro SOURCES fake_blandro.cpp)
set_target_properties(sx_fake_blandro PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)

qm_add_test(test_blandro_runner SANITIZE SOURCES test_blandro_runner.cpp
    LIBS qm_tessaro_core sx_blandro_core sx_test_module qm_audio_fixtures)
target_compile_definitions(test_blandro_runner PRIVATE QM_FAKE_BLANDRO="$<TARGET_FILE:sx_fake_blandro>")
add_dependencies(test_blandro_runner sx_fake_blandro blandro)
foreach(plugin sx_decoder_ffmpeg sx_decoder_wave sx_encoder_flac)
    if(TARGET ${plugin})
        add_dependencies(test_blandro_runner ${plugin})
    endif()
endforeach()
