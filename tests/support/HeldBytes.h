#pragma once

// What the allocator holds right now, for tests that bound a store's memory; absent where it
// cannot be told.

#include <cstddef>
#include <optional>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_HELD_BYTES_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARN_HELD_BYTES_ASAN 1
#endif

#if defined(TARN_HELD_BYTES_ASAN) && __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#elif __has_include(<malloc.h>) && defined(__GLIBC__)
#include <malloc.h>
#define TARN_HELD_BYTES_MALLINFO 1
#endif

namespace tarn::test {

inline std::optional<std::size_t> heldBytes() {
#if defined(TARN_HELD_BYTES_ASAN) && __has_include(<sanitizer/allocator_interface.h>)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(TARN_HELD_BYTES_MALLINFO)
    // Large blocks are mapped on their own and not counted among the heap's used bytes.
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return std::nullopt;
#endif
}

} // namespace tarn::test
