#pragma once

// Hostile avatar pictures, made on the spot: each is small on the wire and costly to decode
// without the decoders' own limits.

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tarn::test {

// A grey progressive JPEG of 1024 × 1024 whose `scans` AC scans each say "nothing here" for all
// 16,384 blocks in two bytes: twelve bytes a scan, every one a full pass over the picture.
inline std::vector<std::uint8_t> progressiveJpegBomb(int scans) {
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    auto segment = [&](std::uint8_t marker, const std::vector<std::uint8_t> &body) {
        const auto length = static_cast<std::uint16_t>(body.size() + 2);
        out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length & 0xFF)});
        out.insert(out.end(), body.begin(), body.end());
    };
    std::vector<std::uint8_t> quant(65, 1);
    quant[0] = 0x00; // 8-bit table 0
    segment(0xDB, quant);
    segment(0xC2, {8, 0x04, 0x00, 0x04, 0x00, 1, 1, 0x11, 0}); // SOF2: 1024 × 1024, one component
    // One code each, "0": DC difference category 0; AC end-of-band run of 2^14 (+ 14 bits).
    std::vector<std::uint8_t> tables = {0x00, 1};
    tables.insert(tables.end(), 15, 0);
    tables.push_back(0x00);
    tables.insert(tables.end(), {0x10, 1});
    tables.insert(tables.end(), 15, 0);
    tables.push_back(0xE0);
    segment(0xC4, tables);
    // The DC scan: one zero bit per block.
    segment(0xDA, {1, 1, 0x00, 0, 0, 0x00});
    out.insert(out.end(), 16384 / 8, 0x00);
    for (int i = 0; i < scans; ++i) {
        segment(0xDA, {1, 1, 0x00, 1, 63, 0x00});
        out.insert(out.end(), {0x00, 0x01}); // "0", fourteen zero bits, one bit of padding
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A side × side PNG of one colour whose picture data follows `texts` compressed text chunks of
// `textBytes` letters each (zTXt and iTXt in turn), one plain tEXt chunk of `plainBytes` and
// `extras` private ancillary chunks of `extraBytes` each. Each kind is compressed once and its
// chunk repeated.
struct PngBomb {
    int side = 64;
    int texts = 0;
    std::size_t textBytes = 0;
    std::size_t plainBytes = 0;
    int extras = 0;
    std::size_t extraBytes = 0;
};

inline std::vector<std::uint8_t> pngWithChunks(const PngBomb &b) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto *v = static_cast<std::vector<std::uint8_t> *>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, b.side, b.side, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_text_compression_level(png, 9);

    const std::string letters(b.textBytes, 'a'), plain(b.plainBytes, 'b');
    std::vector<png_text> texts;
    auto text = [&](int compression, const std::string &body) {
        png_text t{};
        t.compression = compression;
        t.key = const_cast<char *>("Comment");
        t.text = const_cast<char *>(body.c_str());
        (compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length) = body.size();
        t.lang = const_cast<char *>("");
        t.lang_key = const_cast<char *>("");
        texts.push_back(t);
    };
    if (b.texts > 0) text(PNG_TEXT_COMPRESSION_zTXt, letters);
    if (b.texts > 1) text(PNG_ITXT_COMPRESSION_zTXt, letters);
    if (b.plainBytes) text(PNG_TEXT_COMPRESSION_NONE, plain);
    if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));

    std::vector<std::uint8_t> extra(b.extraBytes, 0x5A);
    png_unknown_chunk chunk{};
    std::memcpy(chunk.name, "zzZz", 5);
    chunk.data = extra.data();
    chunk.size = extra.size();
    chunk.location = PNG_HAVE_IHDR;
    if (b.extras > 0) {
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
        png_set_unknown_chunks(png, info, &chunk, 1);
    }
    png_write_info(png, info);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(b.side) * 4);
    for (int x = 0; x < b.side; ++x) {
        row[x * 4] = 30;
        row[x * 4 + 1] = 160;
        row[x * 4 + 2] = 90;
        row[x * 4 + 3] = 255;
    }
    for (int y = 0; y < b.side; ++y)
        png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);

    // Each chunk again as often as asked: its length, type, data and checksum stay valid.
    std::vector<std::uint8_t> grown(out.begin(), out.begin() + 8);
    for (std::size_t at = 8; at + 12 <= out.size();) {
        const std::size_t length =
            (std::size_t(out[at]) << 24) | (out[at + 1] << 16) | (out[at + 2] << 8) | out[at + 3];
        const std::string type(out.begin() + at + 4, out.begin() + at + 8);
        const int times = type == "zTXt"   ? (b.texts + 1) / 2
                          : type == "iTXt" ? b.texts / 2
                          : type == "zzZz" ? b.extras
                                           : 1;
        for (int i = 0; i < times; ++i)
            grown.insert(grown.end(), out.begin() + at, out.begin() + at + 12 + length);
        at += 12 + length;
    }
    return grown;
}

} // namespace tarn::test
