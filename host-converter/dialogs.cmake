# The codec and DSP settings dialogs that host the plug-ins' own panels.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
list(APPEND QM_TESSARO_SOURCES clSettingsFrm.cpp clSettingsFrm.h)
list(APPEND QM_TESSARO_LIBS Qt6::Widgets)
