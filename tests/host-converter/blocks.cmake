# The block codec against the suite's real plug-ins (build/suite), a stub decoder for a decoder that never ends its
# stream, and FFmpeg's own decoding of the same files for comparison.
pkg_check_modules(QM_BLOCKS_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)

add_library(sx_test_stub_decoder MODULE ${CMAKE_CURRENT_LIST_DIR}/StubDecoder.cpp)
target_link_libraries(sx_test_stub_decoder PRIVATE sx_plugin_api)
set_target_properties(sx_test_stub_decoder PROPERTIES PREFIX "" OUTPUT_NAME "Stub"
    LIBRARY_OUTPUT_DIRECTORY ${QM_TEST_BINARY_DIR}/stub-suite/decoder)

qm_add_test(test_block_codec APPLICATION GUI
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_block_codec.cpp
    LIBS qm_tessaro_core sx_test_module sx_common qm_audio_fixtures Qt6::Gui PkgConfig::QM_BLOCKS_FFMPEG)
target_compile_definitions(test_block_codec PRIVATE QM_STUB_SUITE_DIR="${QM_TEST_BINARY_DIR}/stub-suite/")
add_dependencies(test_block_codec sx_test_stub_decoder sx_decoder_ffmpeg sx_decoder_wave sx_encoder_wave)
