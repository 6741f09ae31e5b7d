qm_add_test(test_sx_file SANITIZE SOURCES test_sx_file.cpp LIBS qm_tessaro_core)
