// Feeds arbitrary bytes to the argument-block parser: it must never read outside the block,
// and whatever it returns must be consistent with the block's header and valid UTF-8.
#include "core/ContentProbe.h"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {
bool validUtf8(const std::string &s) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(s.data());
    const auto len = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0) return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Copy into a block of exactly `size` bytes so ASan sees any read past its end.
    std::vector<std::uint8_t> block(data, data + size);
    auto parsed = tarn::core::ProcArgs::parse(std::span<const std::uint8_t>(block));
    if (!parsed) return 0;
    // parse succeeded, so the block has its 4-byte little-endian count
    const std::uint32_t argc =
        block[0] | block[1] << 8 | block[2] << 16 | static_cast<std::uint32_t>(block[3]) << 24;
    if (parsed->argv.size() != argc) std::abort();
    if (!validUtf8(parsed->path)) std::abort();
    for (const auto &a : parsed->argv)
        if (!validUtf8(a) || a.find('\0') != std::string::npos) std::abort();
    (void)tarn::core::ProcArgs::hasSwitch(parsed->argv);
    return 0;
}
