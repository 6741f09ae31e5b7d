# The converter object behind each handle of libtessaro.so, its message sinks and their timer. The exports
# themselves (uTessaroExports.cpp) build into the shared library only.
list(APPEND QM_TESSARO_SOURCES clConverter.cpp clConverter.h uSxSinks.cpp uSxSinks.h)
list(APPEND QM_TESSARO_LIBS Qt6::Widgets)
