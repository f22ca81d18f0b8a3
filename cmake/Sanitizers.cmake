# Sanitizer and fuzzing builds. The default build sets none of these.
#
#   XHTMLPREP_SANITIZE=address   AddressSanitizer + UndefinedBehaviorSanitizer
#   XHTMLPREP_SANITIZE=thread    ThreadSanitizer
#   XHTMLPREP_FUZZ=ON            fuzz targets under tests/fuzz; with clang they
#                                link libFuzzer, with any other compiler a
#                                driver that replays corpus files once
set(XHTMLPREP_SANITIZE "" CACHE STRING "Sanitizers for the whole build: address, thread or empty")
option(XHTMLPREP_FUZZ "Build the fuzz targets (tests/fuzz)" OFF)

if(XHTMLPREP_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(XHTMLPREP_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT XHTMLPREP_SANITIZE STREQUAL "")
  message(FATAL_ERROR "XHTMLPREP_SANITIZE must be address, thread or empty, not '${XHTMLPREP_SANITIZE}'")
endif()

# libFuzzer needs every object instrumented for coverage, the engines too.
set(XHTMLPREP_LIBFUZZER OFF)
if(XHTMLPREP_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(XHTMLPREP_LIBFUZZER ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
