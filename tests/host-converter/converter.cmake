# The converter object and libtessaro.so's exports. test_tessaro_exports loads the built library by path from the
# suite folder, as the program does, and runs it over the suite's real plug-ins and blandro; test_converter_core
# links the object itself for what needs a look inside (the sinks' timer held, the runner's state).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)

set(QM_TESSARO_SUITE_TARGETS blandro sx_decoder_ffmpeg sx_decoder_wave sx_encoder_lame sx_encoder_flac
    sx_encoder_vorbis sx_encoder_opus sx_encoder_wave sx_dsp_Volume sx_dsp_Resample sx_dsp_ChannelCount
    sx_dsp_ReplayGain)

qm_add_test(test_tessaro_exports SANITIZE APPLICATION WIDGETS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tessaro_exports.cpp
    LIBS qm_converter_api qm_platform qm_audio_fixtures sx_test_module Qt6::Widgets ${CMAKE_DL_LIBS})
add_dependencies(test_tessaro_exports tessaro)

qm_add_test(test_converter_core SANITIZE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_converter_core.cpp
    LIBS qm_tessaro_core qm_audio_fixtures Qt6::Widgets)
target_compile_definitions(test_converter_core PRIVATE QM_SUITE_BINARY_DIR="${QM_SUITE_BINARY_DIR}")

foreach(target ${QM_TESSARO_SUITE_TARGETS})
    if(TARGET ${target})
        add_dependencies(test_tessaro_exports ${target})
        add_dependencies(test_converter_core ${target})
    endif()
endforeach()

# The tag-block parser under many random and damaged blocks (the sanitizer build is where it pays).
qm_add_test(test_tag_block_fuzz SANITIZE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tag_block_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/TagBlockCheck.h
    LIBS sx_common)

# The same checks as a libFuzzer target, for open-ended runs: only a clang build can make it
# (cmake -DCMAKE_CXX_COMPILER=clang++ ..., then build fuzz_tag_block and run it).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
    check_cxx_source_compiles(
        "#include <cstdint>\n#include <cstddef>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
        QM_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    if(QM_HAVE_LIBFUZZER)
        add_executable(fuzz_tag_block ${CMAKE_CURRENT_LIST_DIR}/fuzz_tag_block.cpp)
        target_link_libraries(fuzz_tag_block PRIVATE qm_settings sx_common)
        target_compile_options(fuzz_tag_block PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(fuzz_tag_block PRIVATE -fsanitize=fuzzer,address,undefined)
        set_target_properties(fuzz_tag_block PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
    endif()
endif()
