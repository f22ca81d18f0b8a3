#pragma once
// Shared pieces of the fuzz targets: the input as text, and a check that
// aborts (so the fuzzer records the input) when an invariant breaks.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace xp::fuzz {

// The input bytes as UTF-8 (invalid sequences become U+FFFD, as a text that
// reached the engines could not hold them otherwise).
inline QString text_of(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

#define XP_FUZZ_CHECK(cond)                                                                     \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

} // namespace xp::fuzz
