#pragma once

// Avatar pictures from data URLs (PNG, WebP, JPEG) into the avatar store, decoded on a worker
// with the decoders' own limits and a time bound, so a hostile picture costs neither the main
// thread nor more than a bounded slice of a worker.

#include "core/Expected.h"
#include "helper/spine/Presence.h"
#include "platform/Geometry.h"
#include "platform/Runtime.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::helper::presence {

// What one picture may cost its decoder.
struct AvatarLimits {
    // Pictures that declare a larger side are refused before any pixel is decoded.
    int maxSide = 1024;
    // A progressive JPEG needs about ten scans; each further one is a pass over every block.
    int maxScans = 100;
    // Work on one picture, from the first byte to the last pixel; a normal avatar needs a few
    // hundredths of a second.
    double seconds = 1.0;
    // Set when the owner ends: the decode stops at its next check.
    const std::atomic<bool> *cancel = nullptr;
};

class AvatarStore {
public:
    using Decoded = core::Expected<platform::Image, std::string>;
    using Limits = AvatarLimits;

    // URLs of this many characters or more are refused unread.
    static constexpr std::size_t maxURLLength = 400000;
    static constexpr int maxSide = AvatarLimits{}.maxSide;
    static constexpr int maxScans = AvatarLimits{}.maxScans;
    static constexpr double maxSeconds = AvatarLimits{}.seconds;
    // What the JPEG decoder may allocate beyond the picture itself (coefficients of a
    // progressive 1024 × 1024 picture take 6 MiB).
    static constexpr long maxDecoderMemory = 32L << 20;
    // Larger PNG chunks are an error; the ones that are read at all are tiny, the rest skipped.
    static constexpr std::size_t maxPngChunk = 256 << 10;
    // Refused pictures remembered by their fingerprint, oldest forgotten first.
    static constexpr std::size_t maxRefused = 256;
    // Decodes at once; the others wait their turn on the queue.
    static constexpr unsigned decodeThreads = 2;

    // Data URL to picture, or the reason it was refused. Runs on a worker.
    using Decoder = std::function<Decoded(std::string_view url, const Limits &)>;

    // The pictures go to `avatars`, the work to a private queue of `scheduler`.
    AvatarStore(Avatars &avatars, platform::Scheduler &scheduler);
    // Stops the decodes in flight and waits until their workers let go.
    ~AvatarStore();
    AvatarStore(const AvatarStore &) = delete;
    AvatarStore &operator=(const AvatarStore &) = delete;

    // Keeps the first image a key gets; a refused URL puts the key among the rejected and logs.
    // When it returns, the key is stored or rejected (unless the store ended meanwhile). A
    // picture refused before is refused again without being decoded. Main thread.
    boost::asio::awaitable<void> store(std::string key, std::string dataURL);

    // Replaces the decoding, so a test can hold a decode while it looks at the main thread.
    void useDecoder(Decoder decoder) { decoder_ = std::move(decoder); }

    // PNG, JPEG or WebP bytes (told apart by their signature) into straight RGBA. Any thread.
    static Decoded decode(std::span<const std::uint8_t> bytes, const Limits &limits = {});
    // The picture of a data URL the store accepts; the reason otherwise. Any thread.
    static Decoded fromDataURL(std::string_view url, const Limits &limits = {});

private:
    // The decodes in flight, shared with their jobs so that neither outlives the other.
    struct Life {
        std::mutex mu;
        std::condition_variable idle;
        int running = 0;
        std::atomic<bool> cancel{false};
    };
    struct Job;
    using Fingerprint = std::pair<std::size_t, std::size_t>; // length, hash

    boost::asio::awaitable<void> runOffMain(std::shared_ptr<Job> job);
    bool refusedBefore(const Fingerprint &print) const { return refused_.count(print) > 0; }
    void rememberRefused(const Fingerprint &print);
    void reject(const std::string &key);

    Avatars &avatars_;
    platform::Scheduler &scheduler_;
    Decoder decoder_;
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
    std::set<Fingerprint> refused_;
    std::deque<Fingerprint> refusedOrder_;
};

// Strict standard base64 (padding allowed only at the end, nothing outside the alphabet).
core::Expected<std::vector<std::uint8_t>, std::string> decodeBase64(std::string_view text);

} // namespace tarn::helper::presence
