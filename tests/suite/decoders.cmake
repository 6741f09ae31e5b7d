# The decoder plug-ins, loaded from the suite folder by path.
qm_add_test(test_decoders SANITIZE SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_decoders.cpp
    LIBS sx_test_module sx_common qm_audio_fixtures Qt6::Gui)
add_dependencies(test_decoders sx_decoder_ffmpeg sx_decoder_wave)
