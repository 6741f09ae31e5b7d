# The encoder plug-ins, loaded by path from the suite folder; their output is read back with FFmpeg.
pkg_check_modules(SX_TEST_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
qm_add_test(test_encoders SANITIZE APPLICATION WIDGETS SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_encoders.cpp
    LIBS sx_test_module PkgConfig::SX_TEST_FFMPEG Qt6::Widgets)
add_dependencies(test_encoders sx_encoder_lame sx_encoder_flac sx_encoder_vorbis sx_encoder_opus sx_encoder_wave)
