# The encoders' settings panels and the codec dialog, and the dialog exports of libbasstessaro.so, on a QApplication
# of the offscreen platform.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)

qm_add_test(test_codec_settings APPLICATION WIDGETS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_codec_settings.cpp
    LIBS basstessaro qm_codec_settings qm_file_system Qt6::Widgets)
add_dependencies(test_codec_settings basstessaro)
