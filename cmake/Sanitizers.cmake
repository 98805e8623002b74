# Instrumented builds, each in a folder of its own (JUCE is compiled again with the same flags,
# so the whole program is instrumented):
#   -DTORVEXEL_SANITIZE=address,undefined   AddressSanitizer and UndefinedBehaviorSanitizer
#   -DTORVEXEL_SANITIZE=thread              ThreadSanitizer
#   -DTORVEXEL_SANITIZE=fuzzer              libFuzzer targets (clang), with ASan and UBSan
set(TORVEXEL_SANITIZE "" CACHE STRING "Sanitizer build: empty, address,undefined, thread or fuzzer")

if(TORVEXEL_SANITIZE STREQUAL "")
    return()
endif()

if(TORVEXEL_SANITIZE STREQUAL "address,undefined")
    set(torvexel_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(TORVEXEL_SANITIZE STREQUAL "thread")
    set(torvexel_sanitize_flags -fsanitize=thread)
elseif(TORVEXEL_SANITIZE STREQUAL "fuzzer")
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TORVEXEL_SANITIZE=fuzzer needs clang (CC=clang-14 CXX=clang++-14)")
    endif()
    set(torvexel_sanitize_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
else()
    message(FATAL_ERROR "unknown TORVEXEL_SANITIZE value '${TORVEXEL_SANITIZE}'")
endif()

add_compile_options(${torvexel_sanitize_flags} -fno-omit-frame-pointer -g)
add_link_options(${torvexel_sanitize_flags})
