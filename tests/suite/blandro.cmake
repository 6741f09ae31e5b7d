# blandro: its parts (command file, output lines, events, registration) and whole runs of the program on real
# audio with the suite's real plug-ins.
qm_add_test(test_blandro SANITIZE SOURCES test_blandro.cpp LIBS sx_blandro_core sx_test_module qm_engine)
add_dependencies(test_blandro blandro)

qm_add_test(test_blandro_run SOURCES test_blandro_run.cpp LIBS sx_blandro_core sx_test_module qm_audio_fixtures)
add_dependencies(test_blandro_run blandro)
# The plug-ins the runs use, when their parts are in the tree.
foreach(plugin sx_decoder_ffmpeg sx_decoder_wave sx_encoder_lame sx_encoder_flac sx_encoder_wave sx_dsp_Volume
               sx_dsp_ChannelCount)
    if(TARGET ${plugin})
        add_dependencies(test_blandro_run ${plugin})
    endif()
endforeach()
