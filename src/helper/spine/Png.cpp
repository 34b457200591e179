/*
 * Encodes an RGBA image as PNG through libpng's simplified API in two passes: the first has no
 * buffer and only measures, the second writes. Each failure gives an empty vector.
 */
#include "helper/spine/Png.h"

#include <png.h>

#include <cstring>

namespace tarn::helper {

std::vector<std::uint8_t> encodePng(const platform::Image &image) {
    if (image.empty() ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return {};
    png_image png;
    // Zeroing also makes the opaque pointer null, which libpng demands before a write.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr) ||
        size == 0)
        return {};
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr))
        return {};
    out.resize(size);
    return out;
}

} // namespace tarn::helper
