# The decoder plug-ins, loaded from the suite folder by path. Fixtures of the formats the command-line encoders do
# not write are made with FFmpeg's encoders.
pkg_check_modules(SX_TEST_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
qm_add_test(test_decoders SANITIZE APPLICATION GUI
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_decoders.cpp ${CMAKE_CURRENT_LIST_DIR}/TestEncode.cpp
    LIBS sx_test_module sx_common qm_audio_fixtures Qt6::Gui PkgConfig::SX_TEST_FFMPEG)
add_dependencies(test_decoders sx_decoder_ffmpeg sx_decoder_wave)
