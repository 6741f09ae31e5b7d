# Directory scanning, source collection with its filters, and destination naming.
qm_add_test(test_directory_scanner SANITIZE SOURCES test_directory_scanner.cpp LIBS qm_engine)

qm_add_test(test_naming SOURCES test_naming.cpp LIBS qm_worker_fixture)
add_dependencies(test_naming qm_test_converter)

qm_add_test(test_worker_sources SOURCES test_worker_sources.cpp LIBS qm_worker_fixture)
add_dependencies(test_worker_sources qm_test_converter)
