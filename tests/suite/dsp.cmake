# The DSP plug-ins, loaded from the suite folder by their family's export list and measured on the signal.
if(NOT TARGET PkgConfig::QM_TAGLIB)
    pkg_check_modules(QM_TAGLIB REQUIRED IMPORTED_TARGET taglib)
endif()
pkg_check_modules(QM_OPUSENC REQUIRED IMPORTED_TARGET libopusenc)
qm_add_test(test_dsp APPLICATION WIDGETS SOURCES test_dsp.cpp
    LIBS sx_test_module sx_common Qt6::Widgets qm_audio_fixtures PkgConfig::QM_TAGLIB PkgConfig::QM_OPUSENC)
add_dependencies(test_dsp sx_dsp_Volume sx_dsp_Resample sx_dsp_ChannelCount sx_dsp_ReplayGain)
