# The loader runs against the suite's real plug-ins in the suite folder of the build tree, plus two small decoder
# modules of its own (every export, and one without DeleteATag) for the cases the real decoders never show.
set(sx_test_decoder_dir ${QM_TEST_BINARY_DIR}/sx-test-decoders)
qm_add_plugin(sx_test_decoder OUTPUT_NAME "TestDecoder" DIRECTORY ${sx_test_decoder_dir}
    SOURCES TestDecoder.cpp LIBS sx_plugin_api)
qm_add_plugin(sx_test_decoder_without_delete OUTPUT_NAME "NoDelete" DIRECTORY ${sx_test_decoder_dir}
    SOURCES TestDecoder.cpp LIBS sx_plugin_api)
target_compile_definitions(sx_test_decoder_without_delete PRIVATE SX_TEST_WITHOUT_DELETE)

qm_add_test(test_plugin_modules SOURCES test_plugin_modules.cpp LIBS qm_tessaro_core sx_test_module)
target_compile_definitions(test_plugin_modules PRIVATE QM_SX_TEST_DECODER_DIR="${sx_test_decoder_dir}/")
add_dependencies(test_plugin_modules sx_test_decoder sx_test_decoder_without_delete
    sx_decoder_ffmpeg sx_decoder_wave
    sx_encoder_lame sx_encoder_flac sx_encoder_vorbis sx_encoder_opus sx_encoder_wave
    sx_dsp_Volume sx_dsp_Resample sx_dsp_ChannelCount sx_dsp_ReplayGain)
