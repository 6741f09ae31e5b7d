# The built-in converter library through its exports. The test links libbasstessaro.so itself, and also loads it by
# path through the program's binding (TConverterLibrary). Fixtures are made at run time with the real flac, lame and oggenc
# and tagged with TagLib; pictures are made with QImage (qm_audio_fixtures).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui)

qm_add_test(test_basstessaro SANITIZE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_basstessaro.cpp
    LIBS basstessaro qm_engine qm_audio_fixtures Qt6::Core Qt6::Gui)
add_dependencies(test_basstessaro basstessaro)
