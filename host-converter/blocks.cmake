# Block decoding and encoding through the suite's plug-ins, with the conversion chain on the way.
list(APPEND QM_TESSARO_SOURCES clBlockCodec.cpp clBlockCodec.h)
