# The conversion chain of the block decoder, on its own: exact sample rules, mixing, companding, and the rate
# stage's stop band measured on swept sines.
qm_add_test(test_sample_conversion SANITIZE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sample_conversion.cpp
    LIBS qm_tessaro_core)
