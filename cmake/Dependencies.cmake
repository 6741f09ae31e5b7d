# Every outside library the project builds against, looked up once, here, and each named by one imported target.
# The folders link these targets and never look a library up themselves; a library that is missing stops the
# configure step, so no part of the tree is ever left out of a build for want of one.
#
#   Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network       Qt 6 (Qt6::Test too, with the tests)
#   Threads::Threads                                    the platform's threads
#   PkgConfig::SQLITE3                                  SQLite: the configuration store, the facts cache
#   PkgConfig::SODIUM                                   libsodium: the update check's signatures
#   PkgConfig::AVFORMAT PkgConfig::AVCODEC              FFmpeg's libraries, one target each, so that a part links
#   PkgConfig::SWRESAMPLE PkgConfig::AVUTIL             only those it calls
#   PkgConfig::TAGLIB                                   TagLib
#   PkgConfig::SOXR                                     libsoxr: resampling
#   PkgConfig::EBUR128                                  libebur128: loudness
#   PkgConfig::LAME                                     libmp3lame
#   PkgConfig::FLAC                                     libFLAC
#   PkgConfig::VORBISENC                                libvorbisenc with the libvorbis and libogg it writes through
#   PkgConfig::OPUSENC                                  libopusenc with the libopus it encodes with
#   GTest::gtest GTest::gmock                           GoogleTest and GoogleMock, with the tests
#   benchmark::benchmark                                Google Benchmark, with the benchmarks

set(qm_qt_components Core Gui Widgets Network)
if(QM_BUILD_TESTS)
    list(APPEND qm_qt_components Test)
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS ${qm_qt_components})

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)

pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)

pkg_check_modules(LAME REQUIRED IMPORTED_TARGET lame)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
pkg_check_modules(OPUSENC REQUIRED IMPORTED_TARGET libopusenc opus)

if(QM_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(QM_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
