qm_add_test(test_audio_engine SANITIZE SOURCES test_audio_engine.cpp LIBS qm_audio_engine Qt6::Core)
