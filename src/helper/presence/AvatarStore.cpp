#include "helper/presence/AvatarStore.h"

#include "core/Log.h"
#include "helper/spine/Presence.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <array>
#include <cstring>
#include <memory>

namespace tarn::helper::presence {

namespace {

using Decoded = core::Expected<platform::Image, std::string>;

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() &&
           std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

std::optional<std::string> sideCheck(long long width, long long height, int maxSide) {
    if (width <= 0 || height <= 0) return std::string("leeres Bild");
    if (width > maxSide || height > maxSide) return std::string("Bild größer als erlaubt");
    return std::nullopt;
}

Decoded decodePng(std::span<const std::uint8_t> bytes, int maxSide) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return core::unexpected(std::string("PNG unlesbar"));
    // The header is read; no pixel is decoded before the declared size passed.
    if (auto bad = sideCheck(image.width, image.height, maxSide)) {
        png_image_free(&image);
        return core::unexpected(*bad);
    }
    image.format = PNG_FORMAT_RGBA;
    platform::Image out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return core::unexpected(std::string("PNG unlesbar"));
    }
    return out;
}

Decoded decodeJpeg(std::span<const std::uint8_t> bytes, int maxSide) {
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), &tjDestroy);
    if (!tj) return core::unexpected(std::string("JPEG-Decoder fehlt"));
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto *data = const_cast<unsigned char *>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
        return core::unexpected(std::string("JPEG unlesbar"));
    if (auto bad = sideCheck(width, height, maxSide)) return core::unexpected(*bad);
    platform::Image out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    if (tjDecompress2(tj.get(), data, size, out.rgba.data(), width, 0, height, TJPF_RGBA, 0) != 0)
        return core::unexpected(std::string("JPEG unlesbar"));
    return out;
}

Decoded decodeWebp(std::span<const std::uint8_t> bytes, int maxSide) {
    int width = 0, height = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height))
        return core::unexpected(std::string("WebP unlesbar"));
    if (auto bad = sideCheck(width, height, maxSide)) return core::unexpected(*bad);
    platform::Image out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.rgba.data(), out.rgba.size(),
                            width * 4))
        return core::unexpected(std::string("WebP unlesbar"));
    return out;
}

constexpr std::array<std::string_view, 3> prefixes = {
    "data:image/png;base64,", "data:image/webp;base64,", "data:image/jpeg;base64,"};

} // namespace

core::Expected<std::vector<std::uint8_t>, std::string> decodeBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return core::unexpected(std::string("Länge kein Vielfaches von 4"));
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        int v = value(text[i]);
        if (v < 0) return core::unexpected(std::string("Zeichen außerhalb von Base64"));
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> held) & 0xFF));
        }
    }
    // The bits that padding leaves over must be zero, as a canonical encoder writes them.
    if (held > 0 && (bits & ((1u << held) - 1)) != 0)
        return core::unexpected(std::string("Base64 mit losen Bits"));
    return out;
}

core::Expected<platform::Image, std::string>
AvatarStore::decode(std::span<const std::uint8_t> bytes, int maxSide) {
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n")) return decodePng(bytes, maxSide);
    if (startsWith(bytes, "\xff\xd8\xff")) return decodeJpeg(bytes, maxSide);
    if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8))
        return decodeWebp(bytes, maxSide);
    return core::unexpected(std::string("kein PNG, JPEG oder WebP"));
}

core::Expected<platform::Image, std::string> AvatarStore::fromDataURL(std::string_view url) {
    if (url.size() >= maxURLLength) return core::unexpected(std::string("zu lang"));
    const auto comma = url.find(',');
    if (comma == std::string_view::npos) return core::unexpected(std::string("ohne Komma"));
    bool known = false;
    for (auto prefix : prefixes)
        if (url.starts_with(prefix)) known = true;
    if (!known) return core::unexpected(std::string("unbekanntes Format"));
    auto bytes = decodeBase64(url.substr(comma + 1));
    if (!bytes) return core::unexpected(bytes.error());
    return decode(*bytes);
}

void AvatarStore::store(const std::string &key, std::string_view dataURL) {
    auto &avatars = helper::Avatars::shared();
    if (avatars.image(key)) return;
    auto image = fromDataURL(dataURL);
    if (image && !image->empty()) {
        avatars.add(key, std::make_shared<const platform::Image>(std::move(*image)));
        return;
    }
    avatars.reject(key);
    core::helperLog("cursor", "Maskottchen für " + key +
                                  " abgelehnt (Format oder Größe) — Cursor mit Initiale");
}

} // namespace tarn::helper::presence
