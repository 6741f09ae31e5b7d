# The settings dialogs, driven offscreen with the suite's real encoder and DSP panels, and a test encoder that
# lists itself out of the codec dialog.
qm_add_plugin(sx_test_hidden_encoder OUTPUT_NAME "Hidden" DIRECTORY ${CMAKE_BINARY_DIR}/tests/plugins
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HiddenEncoder.cpp LIBS sx_plugin_api sx_panel Qt6::Widgets)
target_compile_definitions(sx_test_hidden_encoder PRIVATE SX_DECLARE_ENCODER_EXPORTS)

qm_add_test(test_settings_dialogs APPLICATION WIDGETS SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_settings_dialogs.cpp
    LIBS qm_tessaro_core sx_test_module sx_panel Qt6::Widgets)
target_compile_definitions(test_settings_dialogs PRIVATE QM_TEST_PLUGIN_DIR="${CMAKE_BINARY_DIR}/tests/plugins/")
add_dependencies(test_settings_dialogs sx_test_hidden_encoder sx_encoder_lame sx_encoder_flac sx_encoder_vorbis
    sx_encoder_opus sx_encoder_wave sx_dsp_Volume sx_dsp_Resample sx_dsp_ChannelCount sx_dsp_ReplayGain)
