# The tag handler's tests make their fixtures at run time: PCM written by the test, encoded with the real flac, lame
# and oggenc when they are on PATH, Opus through libopusenc when it is installed.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui)
pkg_check_modules(QM_OPUSENC IMPORTED_TARGET libopusenc)

set(tag_handler_test_libs qm_tag_handler Qt6::Core Qt6::Gui)
if(QM_OPUSENC_FOUND)
    list(APPEND tag_handler_test_libs PkgConfig::QM_OPUSENC)
endif()
qm_add_test(test_tag_handler SANITIZE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tag_handler.cpp
    LIBS ${tag_handler_test_libs})
if(QM_OPUSENC_FOUND)
    target_compile_definitions(test_tag_handler PRIVATE QM_HAVE_OPUSENC=1)
endif()
