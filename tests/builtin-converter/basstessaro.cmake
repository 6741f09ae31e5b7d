# The built-in converter library through its exports. The test links libbasstessaro.so itself, and also loads it by
# path through the program's binding (TConverter). Fixtures are made at run time with the real flac, lame and oggenc
# and tagged with TagLib; pictures are made with QImage.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui)
if(NOT TARGET PkgConfig::QM_TAGLIB)
    pkg_check_modules(QM_TAGLIB REQUIRED IMPORTED_TARGET taglib)
endif()

qm_add_test(test_basstessaro
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/test_basstessaro.cpp
        ${CMAKE_CURRENT_LIST_DIR}/basstessaro_fixtures.cpp
        ${CMAKE_CURRENT_LIST_DIR}/basstessaro_fixtures.h
    LIBS basstessaro qm_engine PkgConfig::QM_TAGLIB Qt6::Core Qt6::Gui)
add_dependencies(test_basstessaro basstessaro)
