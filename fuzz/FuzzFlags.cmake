# The fuzz build: every library the targets link is instrumented for
# libFuzzer's coverage and built with AddressSanitizer and UBSan; the targets
# themselves link libFuzzer's driver (fuzz/CMakeLists.txt). Any UB aborts, so
# the fuzzer reports it as a crash with the input that caused it.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VELTRA_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++-14)")
endif()
if(VELTRA_SANITIZE OR VELTRA_TSAN)
  message(FATAL_ERROR "VELTRA_FUZZ brings its own sanitizers: leave VELTRA_SANITIZE and VELTRA_TSAN off")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=fuzzer-no-link,address,undefined)
