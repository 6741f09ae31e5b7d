# The conversion chain of the block decoder: sample kinds, channel mixing, rate (libsoxr) and final encoding.
pkg_check_modules(QM_SOXR REQUIRED IMPORTED_TARGET soxr)
list(APPEND QM_TESSARO_SOURCES uSampleConversion.cpp uSampleConversion.h)
list(APPEND QM_TESSARO_LIBS PkgConfig::QM_SOXR qm_audio_common)
