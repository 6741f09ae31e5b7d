# The plug-in wrappers and the loader that finds encoders, decoders and DSPs in the suite folder.
list(APPEND QM_TESSARO_SOURCES clSxCodecHandler.cpp clSxCodecHandler.h)
