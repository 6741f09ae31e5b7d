# The tag handler: reads and writes tags through TagLib and checks pictures with QImage. Linked into
# libbasstessaro.so and into its own test program.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui)
pkg_check_modules(QM_TAGLIB REQUIRED IMPORTED_TARGET taglib)

qm_add_library(qm_tag_handler STATIC
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/uTagHandler.h
        ${CMAKE_CURRENT_LIST_DIR}/uTagHandler.cpp
        ${CMAKE_CURRENT_LIST_DIR}/uTagHandlerSupport.h
        ${CMAKE_CURRENT_LIST_DIR}/uTagHandlerSupport.cpp
        ${CMAKE_CURRENT_LIST_DIR}/uTagHandlerID3.cpp
        ${CMAKE_CURRENT_LIST_DIR}/uTagHandlerXiph.cpp
        ${CMAKE_CURRENT_LIST_DIR}/uTagHandlerMP4.cpp
    LIBS PkgConfig::QM_TAGLIB qm_file_system Qt6::Core Qt6::Gui)
target_include_directories(qm_tag_handler PUBLIC ${CMAKE_CURRENT_LIST_DIR})
