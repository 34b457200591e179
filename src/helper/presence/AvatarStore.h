#pragma once

// Avatar pictures from data URLs (PNG, WebP, JPEG) into the avatar store.

#include "core/Expected.h"
#include "platform/Geometry.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::helper::presence {

struct AvatarStore {
    // URLs of this many characters or more are refused unread.
    static constexpr std::size_t maxURLLength = 400000;
    // Pictures that declare a larger side are refused before any pixel is decoded.
    static constexpr int maxSide = 1024;

    // Keeps the first image a key gets; a refused URL puts the key in the rejected set and logs.
    static void store(const std::string &key, std::string_view dataURL);

    // PNG, JPEG or WebP bytes (told apart by their signature) into straight RGBA.
    static core::Expected<platform::Image, std::string> decode(std::span<const std::uint8_t> bytes,
                                                               int maxSide = AvatarStore::maxSide);
    // The picture of a data URL the store accepts; the reason otherwise.
    static core::Expected<platform::Image, std::string> fromDataURL(std::string_view url);
};

// Strict standard base64 (padding allowed only at the end, nothing outside the alphabet).
core::Expected<std::vector<std::uint8_t>, std::string> decodeBase64(std::string_view text);

} // namespace tarn::helper::presence
