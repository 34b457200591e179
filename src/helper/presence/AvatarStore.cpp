#include "helper/presence/AvatarStore.h"

#include "core/Clock.h"
#include "core/Log.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

// libjpeg's own header wants the C standard types declared before it.
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <optional>

namespace tarn::helper::presence {

namespace asio = boost::asio;

namespace {

using Decoded = AvatarStore::Decoded;

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() &&
           std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// Static texts: the decoders leave by longjmp, past any destructor.
const char *sideCheck(long long width, long long height, int maxSide) {
    if (width <= 0 || height <= 0) return "leeres Bild";
    if (width > maxSide || height > maxSide) return "Bild größer als erlaubt";
    return nullptr;
}

constexpr const char *tooSlow = "Entschlüsseln dauert zu lange";

// The decode's budget. Decoding is work on a worker's processor, so it is measured on the
// system's monotonic clock, not the helper's (which stands still in tests while workers run).
struct Budget {
    double until;
    const std::atomic<bool> *cancel;

    explicit Budget(const AvatarStore::Limits &limits)
        : until(core::SystemClock::instance().now() + limits.seconds), cancel(limits.cancel) {}
    bool spent() const {
        return (cancel && cancel->load(std::memory_order_relaxed)) ||
               !(core::SystemClock::instance().now() < until);
    }
};

// ---- PNG -------------------------------------------------------------------------------------

struct PngState {
    PngState(std::span<const std::uint8_t> b, const AvatarStore::Limits &limits)
        : bytes(b), budget(limits), maxSide(limits.maxSide) {}
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    Budget budget;
    int maxSide;
    std::string reason = "PNG unlesbar";
    platform::Image out;
    std::vector<png_bytep> rows;
};

PngState &pngState(png_structp png) {
    return *static_cast<PngState *>(png_get_io_ptr(png));
}

void pngStop(png_structp png, const char *reason) {
    pngState(png).reason = reason;
    png_error(png, reason);
}

// Called by libpng for every chunk header and payload, and after every row: the budget is looked
// at wherever the decoder makes progress.
void pngRead(png_structp png, png_bytep data, png_size_t length) {
    auto &s = pngState(png);
    if (s.budget.spent()) pngStop(png, tooSlow);
    if (length > s.bytes.size() - s.at) pngStop(png, "PNG abgeschnitten");
    std::memcpy(data, s.bytes.data() + s.at, length);
    s.at += length;
}

void pngRow(png_structp png, png_uint_32, int) {
    if (pngState(png).budget.spent()) pngStop(png, tooSlow);
}

// libpng leaves by longjmp on any error: whatever must be freed lives in `s`, which the caller
// made before the jump point.
bool readPng(PngState &s) {
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, &s, pngRead);
    png_set_read_status_fn(png, pngRow);
    // The decoder's own limits: the declared size, the chunks it may keep and how large a chunk
    // may be. Every ancillary chunk but transparency and gamma is skipped unread: text, profiles
    // and private data cost neither inflating nor memory.
    png_set_user_limits(png, static_cast<png_uint_32>(s.maxSide),
                        static_cast<png_uint_32>(s.maxSide));
    png_set_chunk_cache_max(png, 16);
    png_set_chunk_malloc_max(png, AvatarStore::maxPngChunk);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kept[] = {'g', 'A', 'M', 'A', '\0', 's', 'R', 'G', 'B', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kept, 2);

    png_read_info(png, info);
    const auto width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (const char *bad = sideCheck(width, height, s.maxSide)) pngStop(png, bad);
    // Straight 8-bit RGBA in sRGB, whatever the file holds.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4)
        pngStop(png, "PNG unlesbar");

    s.out.width = static_cast<int>(width);
    s.out.height = static_cast<int>(height);
    s.out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    s.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        s.rows[y] = s.out.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    png_read_image(png, s.rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

Decoded decodePng(std::span<const std::uint8_t> bytes, const AvatarStore::Limits &limits) {
    PngState s(bytes, limits);
    if (!readPng(s)) return core::unexpected(std::move(s.reason));
    return std::move(s.out);
}

// ---- JPEG ------------------------------------------------------------------------------------

struct JpegState {
    explicit JpegState(const AvatarStore::Limits &limits)
        : budget(limits), maxSide(limits.maxSide), maxScans(limits.maxScans) {}
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    Budget budget;
    int maxSide;
    int maxScans;
    std::string reason = "JPEG unlesbar";
    platform::Image out;
};

[[noreturn]] void jpegStop(j_common_ptr cinfo, const char *reason) {
    auto &s = *static_cast<JpegState *>(cinfo->client_data);
    s.reason = reason;
    std::longjmp(s.jump, 1);
}

// Called by libjpeg before each step of absorbing the input (an iMCU row or a new scan) and
// before each batch of output rows.
void jpegProgress(j_common_ptr cinfo) {
    auto &s = *static_cast<JpegState *>(cinfo->client_data);
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > s.maxScans)
        jpegStop(cinfo, "JPEG mit zu vielen Durchgängen");
    if (s.budget.spent()) jpegStop(cinfo, tooSlow);
}

bool readJpeg(JpegState &s, std::span<const std::uint8_t> bytes) {
    s.cinfo.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = [](j_common_ptr cinfo) { jpegStop(cinfo, "JPEG unlesbar"); };
    s.errors.output_message = [](j_common_ptr) {};
    s.cinfo.client_data = &s;
    // Destroying a decompressor that was never made (it is zeroed) does nothing.
    if (setjmp(s.jump)) {
        jpeg_destroy_decompress(&s.cinfo);
        return false;
    }
    jpeg_create_decompress(&s.cinfo);
    s.cinfo.client_data = &s;
    auto *common = reinterpret_cast<j_common_ptr>(&s.cinfo);
    // The decoder's own limits: what it may allocate beside the picture, and the scans it may
    // read, counted as it reads them.
    s.cinfo.mem->max_memory_to_use = AvatarStore::maxDecoderMemory;
    s.progress.progress_monitor = jpegProgress;
    s.cinfo.progress = &s.progress;
    jpeg_mem_src(&s.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&s.cinfo, TRUE) != JPEG_HEADER_OK) jpegStop(common, "JPEG unlesbar");
    if (const char *bad = sideCheck(s.cinfo.image_width, s.cinfo.image_height, s.maxSide))
        jpegStop(common, bad);
    s.cinfo.out_color_space = JCS_EXT_RGBA;
    // A progressive picture is read whole here, scan by scan.
    jpeg_start_decompress(&s.cinfo);
    const auto width = s.cinfo.output_width, height = s.cinfo.output_height;
    if (s.cinfo.output_components != 4 || sideCheck(width, height, s.maxSide))
        jpegStop(common, "JPEG unlesbar");
    s.out.width = static_cast<int>(width);
    s.out.height = static_cast<int>(height);
    s.out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    while (s.cinfo.output_scanline < height) {
        JSAMPROW row =
            s.out.rgba.data() + static_cast<std::size_t>(s.cinfo.output_scanline) * width * 4;
        if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1) jpegStop(common, "JPEG abgeschnitten");
    }
    // Whatever follows the last row is not read.
    jpeg_destroy_decompress(&s.cinfo);
    return true;
}

Decoded decodeJpeg(std::span<const std::uint8_t> bytes, const AvatarStore::Limits &limits) {
    JpegState s(limits);
    if (!readJpeg(s, bytes)) return core::unexpected(std::move(s.reason));
    return std::move(s.out);
}

// ---- WebP ------------------------------------------------------------------------------------

Decoded decodeWebp(std::span<const std::uint8_t> bytes, const AvatarStore::Limits &limits) {
    const Budget budget(limits);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return core::unexpected(std::string("WebP unlesbar"));
    if (features.has_animation) return core::unexpected(std::string("WebP mit Animation"));
    if (const char *bad = sideCheck(features.width, features.height, limits.maxSide))
        return core::unexpected(std::string(bad));
    platform::Image out;
    out.width = features.width;
    out.height = features.height;
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return core::unexpected(std::string("WebP-Decoder fehlt"));
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.rgba.data();
    config.output.u.RGBA.stride = out.width * 4;
    config.output.u.RGBA.size = out.rgba.size();
    std::unique_ptr<WebPIDecoder, void (*)(WebPIDecoder *)> decoder(
        WebPIDecode(nullptr, 0, &config), &WebPIDelete);
    if (!decoder) return core::unexpected(std::string("WebP-Decoder fehlt"));
    // Fed a slice at a time, so the budget is looked at while the picture is decoded.
    constexpr std::size_t slice = 16 << 10;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (std::size_t fed = 0; status == VP8_STATUS_SUSPENDED && fed < bytes.size();) {
        if (budget.spent()) return core::unexpected(std::string(tooSlow));
        fed = std::min(bytes.size(), fed + slice);
        status = WebPIUpdate(decoder.get(), bytes.data(), fed);
    }
    if (status != VP8_STATUS_OK) return core::unexpected(std::string("WebP unlesbar"));
    return out;
}

constexpr std::array<std::string_view, 3> prefixes = {
    "data:image/png;base64,", "data:image/webp;base64,", "data:image/jpeg;base64,"};

std::string refusalLine(const std::string &key) {
    return "Maskottchen für " + key + " abgelehnt (Format oder Größe) — Cursor mit Initiale";
}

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

Decoded AvatarStore::decode(std::span<const std::uint8_t> bytes, const Limits &limits) {
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n")) return decodePng(bytes, limits);
    if (startsWith(bytes, "\xff\xd8\xff")) return decodeJpeg(bytes, limits);
    if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8)) return decodeWebp(bytes, limits);
    return core::unexpected(std::string("kein PNG, JPEG oder WebP"));
}

Decoded AvatarStore::fromDataURL(std::string_view url, const Limits &limits) {
    if (url.size() >= maxURLLength) return core::unexpected(std::string("zu lang"));
    const auto comma = url.find(',');
    if (comma == std::string_view::npos) return core::unexpected(std::string("ohne Komma"));
    bool known = false;
    for (auto prefix : prefixes)
        if (url.starts_with(prefix)) known = true;
    if (!known) return core::unexpected(std::string("unbekanntes Format"));
    auto bytes = decodeBase64(url.substr(comma + 1));
    if (!bytes) return core::unexpected(bytes.error());
    return decode(*bytes, limits);
}

// ---- the store -------------------------------------------------------------------------------

// One decode: what the worker reads and writes. The store's members are never touched from the
// worker; the result is taken on the main thread.
struct AvatarStore::Job {
    std::string url;
    Decoder decoder;
    std::shared_ptr<Life> life;
    std::optional<Decoded> result;

    void run() {
        if (life->cancel) return;
        Limits limits;
        limits.cancel = &life->cancel;
        try {
            result.emplace(decoder(url, limits));
        } catch (...) {
            result.emplace(core::unexpected(std::string("Entschlüsseln fehlgeschlagen")));
        }
    }
};

AvatarStore::AvatarStore(Avatars &avatars, platform::Scheduler &scheduler)
    : avatars_(avatars), scheduler_(scheduler),
      decoder_(
          [](std::string_view url, const Limits &limits) { return fromDataURL(url, limits); }) {}

AvatarStore::~AvatarStore() {
    std::unique_lock lock(life_->mu);
    life_->cancel = true;
    life_->idle.wait(lock, [this] { return life_->running == 0; });
}

namespace {
// Kept out of the coroutine body: GCC 12 mishandles capturing lambdas inside co_await.
template <class Job, class Life>
asio::awaitable<void> startDecode(platform::Scheduler *s, asio::thread_pool *queue,
                                  std::shared_ptr<Job> job, std::shared_ptr<Life> life) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [s, queue, job, life](auto handler) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            {
                std::lock_guard lock(life->mu);
                ++life->running;
            }
            s->jobStarted();
            asio::post(*queue, [s, job, life, h] {
                job->run();
                {
                    std::lock_guard lock(life->mu);
                    --life->running;
                    life->idle.notify_all();
                }
                s->deliver([s, h] {
                    s->jobFinished();
                    (*h)();
                });
            });
        },
        asio::use_awaitable);
}
} // namespace

asio::awaitable<void> AvatarStore::runOffMain(std::shared_ptr<Job> job) {
    // A queue of its own: pictures never hold up the reading tools' pool, and at most
    // decodeThreads pictures are in memory at once.
    auto &queue = scheduler_.privatePool("tarn.helper.avatars", decodeThreads);
    co_await startDecode(&scheduler_, &queue, job, life_);
}

asio::awaitable<void> AvatarStore::store(std::string key, std::string dataURL) {
    if (avatars_.image(key)) co_return;
    if (dataURL.size() >= maxURLLength) {
        reject(key);
        co_return;
    }
    const Fingerprint print{dataURL.size(), std::hash<std::string>{}(dataURL)};
    if (refusedBefore(print)) {
        reject(key);
        co_return;
    }
    auto job = std::make_shared<Job>();
    job->url = std::move(dataURL);
    job->decoder = decoder_;
    job->life = life_;
    co_await runOffMain(job);
    // The store ended while the picture was decoded: nothing of it is left to touch.
    if (job->life->cancel || !job->result) co_return;
    if (*job->result && !(*job->result)->empty()) {
        avatars_.add(key, std::make_shared<const platform::Image>(std::move(**job->result)));
        co_return;
    }
    rememberRefused(print);
    reject(key);
}

void AvatarStore::rememberRefused(const Fingerprint &print) {
    if (!refused_.insert(print).second) return;
    refusedOrder_.push_back(print);
    if (refusedOrder_.size() > maxRefused) {
        refused_.erase(refusedOrder_.front());
        refusedOrder_.pop_front();
    }
}

void AvatarStore::reject(const std::string &key) {
    avatars_.reject(key);
    core::helperLog("cursor", refusalLine(key));
}

} // namespace tarn::helper::presence
