# Copies updated by their source's new tags instead of converted again: a worker over the test converter library
# with real audio sources, whose checksums the engine reads.
qm_add_test(test_worker_retag SOURCES test_worker_retag.cpp LIBS qm_worker_fixture qm_audio_fixtures)
add_dependencies(test_worker_retag qm_test_converter)
