# The command-line converter runner: starts blandro for a file and follows it.
list(APPEND QM_TESSARO_SOURCES CPUEncoder.cpp CPUEncoder.h)
