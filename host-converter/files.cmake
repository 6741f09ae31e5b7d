# The file helpers: path texts, folders, deletion, temporary files, the random source.
list(APPEND QM_TESSARO_SOURCES uSxFile.cpp uSxFile.h)
