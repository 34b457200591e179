// The avatar store against hostile pictures: the decoders' limits, the time bound, the decode
// off the main thread, the memory of refused pictures and the bound on kept pictures.

#include "AvatarBombs.h"
#include "PresenceDesk.h"

#include "helper/link/Connection.h"
#include "helper/presence/AvatarStore.h"
#include "helper/reading/Screenshot.h"
#include "helper/spine/Png.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <time.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

using namespace tarn;
using namespace tarn::test;
using helper::Args;
using helper::presence::AvatarStore;

namespace avatar_store_test {

// The type is the image subtype, so "png" gives "data:image/png;base64,…"; the base64 text is a
// third longer than the bytes, which counts against the store's URL length.
std::string dataURL(const char *type, const std::vector<std::uint8_t> &bytes) {
    return std::string("data:image/") + type + ";base64," + helper::base64(bytes);
}

// A kilobyte figure of this process from /proc/self/status ("VmRSS", "VmHWM").
long statusKiB(const std::string &field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The match includes the colon and must begin the line. For "VmRSS:   5120 kB" stol skips the
    // blanks and stops at the unit, giving 5120.
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    // Reached when the file can't be read or has no such field.
    return -1;
}

// Counts only the calling thread's work, so the code being measured has to run on that same
// thread; time spent waiting or preempted adds nothing.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The resident peak from here on: writing 5 to clear_refs sets it to what is resident now.
struct PeakSince {
    long start;
    PeakSince() {
        // The temporary stream is closed at the end of this statement, so the reset has reached
        // the kernel before VmRSS is read on the next line.
        std::ofstream("/proc/self/clear_refs") << "5";
        start = statusKiB("VmRSS");
    }
    // The high-water mark doesn't fall when memory is freed, so a buffer that was allocated and
    // released since construction still counts.
    long grownKiB() const { return statusKiB("VmHWM") - start; }
};

platform::Image solid(int side, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    platform::Image img{side, side, {}};
    for (int i = 0; i < side * side; ++i)
        img.rgba.insert(img.rgba.end(), {r, g, b, 255});
    return img;
}

// A row pitch of 0 means tightly packed rows of width × 4 bytes. TurboJPEG allocates the output
// itself because out starts as null, so the bytes are copied before tjFree releases them. The
// alpha channel is lost, since JPEG has none.
std::vector<std::uint8_t> jpeg(const platform::Image &img) {
    tjhandle tj = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, img.rgba.data(), img.width, 0, img.height, TJPF_RGBA, &out, &size, TJSAMP_420,
                90, 0);
    std::vector<std::uint8_t> bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// The flag picks between WebP's two separate codecs, so that a test can reach both decoders; the
// lossy one uses quality 80. The library owns the output until WebPFree, hence the copy.
std::vector<std::uint8_t> webp(const platform::Image &img, bool lossless) {
    std::uint8_t *out = nullptr;
    const int stride = img.width * 4;
    size_t size = lossless
                      ? WebPEncodeLosslessRGBA(img.rgba.data(), img.width, img.height, stride, &out)
                      : WebPEncodeRGBA(img.rgba.data(), img.width, img.height, stride, 80, &out);
    std::vector<std::uint8_t> bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

// A decode the test holds until it opens the gate (or the store ends, or ten real seconds
// passed, so a main thread that waits for it fails the test instead of hanging it).
struct Gate {
    // Guards entered, open and sawCancel, which the decoding thread and the test thread both
    // touch.
    std::mutex mu;
    std::condition_variable cv;
    int entered = 0;
    bool open = false;
    bool sawCancel = false;

    // The returned function keeps a pointer to this gate, so the gate must outlive every decode
    // that uses it.
    AvatarStore::Decoder decoder() {
        return [this](std::string_view url, const AvatarStore::Limits &limits) {
            std::unique_lock lock(mu);
            ++entered;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Nobody notifies the condition variable when the cancel flag is set, so the wait
            // wakes every millisecond to look at it. A null cancel pointer means there is no owner
            // that could end the decode.
            while (!open && !(limits.cancel && *limits.cancel) &&
                   std::chrono::steady_clock::now() < until)
                cv.wait_for(lock, std::chrono::milliseconds(1));
            // Noted while the lock is still held, so a test that locks mu afterwards reads a
            // settled value; it also tells a cancelled wait from one that was released or ran out
            // of time.
            sawCancel = limits.cancel && *limits.cancel;
            // The real decode runs without the lock, so started() and release() never wait for it.
            lock.unlock();
            return AvatarStore::fromDataURL(url, limits);
        };
    }
    // Polled by the tests as a runUntil condition: once it is true, a decode is inside the gate
    // and stays there until release, cancel or the timeout.
    bool started() {
        std::lock_guard lock(mu);
        return entered > 0;
    }
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

// Key and URL are taken by value because the coroutine outlives the expression that spawned it.
// The store may be gone by the time the wait ends, so only the caller's flag is touched after the
// co_await.
boost::asio::awaitable<void> storeOnce(AvatarStore *store, std::string key, std::string url,
                                       bool *finished) {
    co_await store->store(std::move(key), std::move(url));
    *finished = true;
}

// The tail of the log line for a refused picture; the test puts the key in front of it, so the
// wording has to match the store's output exactly.
const std::string refusal = " abgelehnt (Format oder Größe) — Cursor mit Initiale";

// ThreadSanitizer slows decoding several times over, and CI runs it beside other builds: its
// time bounds scale with it, so what a case shows is the scan and size limits, not the machine.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARN_TSAN_BUILD 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
// GCC announces the sanitizer with this macro, Clang through __has_feature. Both definitions are
// the same, so meeting both is harmless.
#define TARN_TSAN_BUILD 1
#endif
#ifdef TARN_TSAN_BUILD
// Stretches the decoder's own time limit and the asserted bound alike: 0.5 s becomes 2.5 s.
constexpr double kSlowdown = 5;
#else
constexpr double kSlowdown = 1;
#endif

TEST(AvatarDecode, HostilePicturesCostNeitherTimeNorMemory) {
    struct Case {
        const char *what;
        std::string url;
        bool decodes;
    };
    // 36 texts make 18 zTXt and 18 iTXt chunks, together about 284 MB once inflated, while runs of
    // one letter compress to a tiny part of that.
    PngBomb texts{.texts = 36, .textBytes = 7'900'000};
    PngBomb plain{.plainBytes = 250'000};
    // Each chunk carries 12 bytes of length, type and checksum besides its data, so 4,000 × 62
    // makes 248,000 bytes.
    PngBomb extras{.extras = 4000, .extraBytes = 50};
    // The first case is about 288,000 bytes of scans, yet visits 24,000 × 16,384 blocks, some 393
    // million. The PNG cases must still decode: their extra chunks are to be passed over, not to
    // cost the user the picture.
    const Case cases[] = {
        {"a progressive JPEG of 24,000 scans", dataURL("jpeg", progressiveJpegBomb(24000)), false},
        {"a progressive JPEG within the scan limit", dataURL("jpeg", progressiveJpegBomb(90)),
         true},
        {"a PNG with 36 compressed texts of 7.9 MB each", dataURL("png", pngWithChunks(texts)),
         true},
        {"a PNG with a plain text of 250 kB", dataURL("png", pngWithChunks(plain)), true},
        {"a PNG with 4,000 private chunks", dataURL("png", pngWithChunks(extras)), true},
    };
    for (const auto &c : cases) {
        // A case above the length limit would say nothing about the decoders' own limits.
        ASSERT_LT(c.url.size(), AvatarStore::maxURLLength) << c.what;
        // Taken after all cases are built, so the bombs' own bytes are already part of the
        // starting figure.
        PeakSince peak;
        // The decoding thread's CPU time: a loaded machine stretches the wall clock, not this.
        const double start = threadSeconds();
        AvatarStore::Limits limits;
        limits.seconds *= kSlowdown;
        // Called directly and not through a store, so the decode runs on this thread and its CPU
        // time is the one measured.
        auto decoded = AvatarStore::fromDataURL(c.url, limits);
        const double seconds = threadSeconds() - start;
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.what;
        if (decoded && c.decodes) {
            const bool png = c.url.starts_with("data:image/png");
            EXPECT_EQ(decoded->width, png ? 64 : 1024) << c.what;
            if (png) {
                // The bomb's extra chunks come before its picture data, so the right colour here
                // shows that the decoder got past them.
                const auto *p = decoded->pixel(10, 10);
                EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}),
                          (std::array<int, 4>{30, 160, 90, 255}))
                    << c.what;
            }
        }
        // Unbounded, the first took 3.6 s here and the third grew the process by 500 MB.
        EXPECT_LT(seconds, 0.5 * kSlowdown) << c.what;
        // The largest result is 1024 × 1024 × 4 bytes, 4 MiB; the rest is room for decoder
        // buffers, far below what the inflated texts would take.
        EXPECT_LT(peak.grownKiB(), 48 * 1024) << c.what;
    }
}

TEST(Avatars, OnlyTheMostRecentlyUsedPicturesAreKept) {
    Desk d;
    auto &avatars = d.ctx().avatars();
    auto picture = [](int side) {
        return std::make_shared<const platform::Image>(platform::Image{
            side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4, 0x80)});
    };
    // Forty agents: the first ones go, except the one whose picture the cursor just drew.
    for (int i = 0; i < 40; ++i) {
        avatars.add("agent" + std::to_string(i) + "|fox", picture(4));
        if (i >= 30) {
            EXPECT_TRUE(avatars.image("agent0|fox")) << "used just now, kept";
        }
    }
    int kept = 0;
    for (int i = 0; i < 40; ++i)
        kept += avatars.image("agent" + std::to_string(i) + "|fox") != nullptr;
    // From the 33rd picture on, each add drops the least recently used one. Asking for agent0 from
    // i = 30 on keeps it fresh, so agents 1 to 8 go, leaving agent0 and agents 9 to 39: 1 + 31 =
    // 32.
    EXPECT_EQ(kept, 32);
    EXPECT_TRUE(avatars.image("agent0|fox"));
    EXPECT_FALSE(avatars.image("agent1|fox"));
    // The last one dropped. It counts as neither known nor refused, which is what lets it be asked
    // for again below.
    EXPECT_FALSE(avatars.knownOrRejected("agent8|fox"));
    EXPECT_TRUE(avatars.image("agent39|fox"));

    // Full-size pictures: 64 MiB of them at most, the newest always.
    for (int i = 0; i < 20; ++i)
        avatars.add("big" + std::to_string(i) + "|fox", picture(1024));
    int big = 0;
    for (int i = 0; i < 20; ++i)
        big += avatars.image("big" + std::to_string(i) + "|fox") != nullptr;
    // A picture of 1024 × 1024 × 4 bytes is 4 MiB, and 16 of them fill the 64 MiB exactly; here
    // the byte bound acts before the bound of 32 pictures.
    EXPECT_EQ(big, 16);
    EXPECT_TRUE(avatars.image("big19|fox"));

    // Refusals are remembered up to a bound too, the oldest forgotten first.
    for (int i = 0; i < 300; ++i)
        avatars.reject("refused" + std::to_string(i) + "|fox");
    // Of 300 refusals the newest 256 stay, so numbers 0 to 43 are forgotten and 44 is the oldest
    // one left.
    EXPECT_FALSE(avatars.knownOrRejected("refused0|fox"));
    EXPECT_FALSE(avatars.knownOrRejected("refused43|fox"));
    EXPECT_TRUE(avatars.knownOrRejected("refused44|fox"));
    EXPECT_TRUE(avatars.knownOrRejected("refused299|fox"));

    // A dropped picture is asked for again, and stored again when it comes.
    const std::string red = dataURL("png", helper::encodePng(solid(2, 250, 0, 0)));
    auto known = [&d](const std::string &key) { return d.ctx().avatars().knownOrRejected(key); };
    // Agent and mascot together form the key "agent1|fox", one of the pictures dropped above.
    const helper::Args ada = {{"_agent", "agent1"}, {"_agentMascot", "fox"}};
    EXPECT_EQ(helper::resultFrame("1", d.s.call("list_windows", ada), 0, ada, known)["avatar"],
              "missing");
    // The same call with the picture attached: once it is stored, the answer no longer carries an
    // avatar field.
    helper::Args again = ada;
    again["_agentAvatar"] = red;
    EXPECT_FALSE(helper::resultFrame("2", d.s.call("list_windows", again), 0, again, known)
                     .contains("avatar"));
    EXPECT_TRUE(avatars.image("agent1|fox"));
}

TEST(AvatarDecode, EveryDecoderStopsAtItsTimeBoundAndWhenItsOwnerEnds) {
    // The red channel runs through i × 7 modulo 256, so the encoders get a varied picture instead
    // of one flat colour.
    platform::Image img = solid(64, 0, 0, 0);
    for (int i = 0; i < 64 * 64; ++i)
        img.rgba[i * 4] = static_cast<std::uint8_t>(i * 7);
    struct Case {
        const char *what;
        std::vector<std::uint8_t> bytes;
    };
    // One entry for each decoding path, since each needs its own check of the limits. The
    // progressive JPEG has 40 AC scans, few enough that the scan limit stays out of play.
    const Case cases[] = {
        {"PNG", helper::encodePng(img)},
        {"baseline JPEG", jpeg(img)},
        {"progressive JPEG", progressiveJpegBomb(40)},
        {"lossless WebP", webp(img, true)},
        {"lossy WebP", webp(img, false)},
    };
    // Already set before the decode begins, as if the owner had ended in the meantime.
    const std::atomic<bool> ended{true};
    for (const auto &c : cases) {
        // Decoding under the default limits first proves the bytes good, so the failures below can
        // only come from the limits.
        EXPECT_TRUE(AvatarStore::decode(c.bytes).has_value()) << c.what;
        // The first limits leave no time at all, the second keep the default time but are
        // cancelled; both must end in the same error.
        for (const AvatarStore::Limits &limits :
             {AvatarStore::Limits{.seconds = 0}, AvatarStore::Limits{.cancel = &ended}}) {
            auto stopped = AvatarStore::decode(c.bytes, limits);
            ASSERT_FALSE(stopped.has_value()) << c.what;
            EXPECT_EQ(stopped.error(), "Entschlüsseln dauert zu lange") << c.what;
        }
    }
    // 101 AC scans and the DC scan are over the limit, while the 90 used above are within it. The
    // message shows that the count stopped it and not the clock.
    auto scans = AvatarStore::decode(progressiveJpegBomb(101));
    ASSERT_FALSE(scans.has_value());
    EXPECT_EQ(scans.error(), "JPEG mit zu vielen Durchgängen");
}

TEST(AvatarStore, TheMainThreadAnswersOthersWhileAPictureIsDecoded) {
    Desk d;
    Gate gate;
    // Has to be in place before the first call that brings a picture.
    d.presence().avatarStore().useDecoder(gate.decoder());
    const std::string red = dataURL("png", helper::encodePng(solid(2, 250, 0, 0)));
    auto ada = d.s.start("list_windows",
                         {{"_agent", "Ada"}, {"_agentMascot", "fox"}, {"_agentAvatar", red}});
    // From here on Ada's decode is held in the gate, so whatever happens before the release
    // happens during a decode.
    ASSERT_TRUE(d.s.sched.runUntil([&] { return gate.started(); }, 60));

    // While Ada's picture is decoded, Bob's call is answered and the node's stop takes hold.
    auto bob = d.s.start("list_windows", {{"_agent", "Bob"}});
    boost::asio::post(d.s.io, [&d] { d.ctx().control().control("stop", std::nullopt); });
    // Both must come true while the gate is still closed; a decode on the main thread would keep
    // the scheduler from getting to either.
    ASSERT_TRUE(d.s.sched.runUntil(
        [&] { return bob->has_value() && d.ctx().control().pauseReason(); }, 60));
    EXPECT_FALSE((*bob)->isError);
    EXPECT_FALSE(ada->has_value()) << "Ada's call waits for its own picture";
    // An unfinished decode leaves no trace under its key, neither a picture nor a refusal.
    EXPECT_FALSE(d.ctx().avatars().knownOrRejected("Ada|fox"));

    gate.release();
    ASSERT_TRUE(d.s.sched.runUntil([&] { return ada->has_value(); }, 60));
    auto picture = d.ctx().avatars().image("Ada|fox");
    ASSERT_TRUE(picture) << "stored before Ada's answer";
    EXPECT_EQ(picture->pixel(1, 1)[0], 250);
}

TEST(AvatarStore, ARefusedPictureIsNotDecodedTwice) {
    Desk d;
    // Atomic because the decoder counts on its own thread while the test reads here.
    std::atomic<int> decodes{0};
    d.presence().avatarStore().useDecoder(
        [&decodes](std::string_view url, const AvatarStore::Limits &limits) {
            ++decodes;
            return AvatarStore::fromDataURL(url, limits);
        });
    // 2,000 scans are far over the limit, so the decoder refuses the picture quickly, whatever the
    // machine.
    const std::string bomb = dataURL("jpeg", progressiveJpegBomb(2000));
    const std::string red = dataURL("png", helper::encodePng(solid(2, 250, 0, 0)));
    struct Step {
        const char *what;
        const char *agent;
        // A reference to one of the two strings above, which must outlive the table.
        const std::string &url;
        // The running total after this step, not the decodes of the step alone.
        int decodes;
        bool refused;
    };
    // The order matters, as each step builds on what the earlier ones left in the store. Bob's key
    // is new in the third step, so a total still at 1 shows that the refusal is remembered for the
    // picture itself. In the last step Ada's key already has its picture, so the total stays at 2.
    const Step steps[] = {
        {"the bomb is decoded once and refused", "Ada", bomb, 1, true},
        {"sent again, it is refused unread", "Ada", bomb, 1, true},
        {"the same picture for another agent too", "Bob", bomb, 1, true},
        {"a good picture for a refused key is decoded", "Ada", red, 2, false},
        {"and kept: the next one is not decoded", "Ada", red, 2, false},
    };
    for (const auto &step : steps) {
        const std::string key = std::string(step.agent) + "|fox";
        testing::internal::CaptureStderr();
        auto result =
            d.s.call("list_windows",
                     {{"_agent", step.agent}, {"_agentMascot", "fox"}, {"_agentAvatar", step.url}});
        const std::string log = testing::internal::GetCapturedStderr();
        // A refused picture costs only the avatar; the tool call that carried it still succeeds.
        EXPECT_FALSE(result.isError) << step.what;
        EXPECT_EQ(decodes, step.decodes) << step.what;
        EXPECT_EQ(d.ctx().avatars().image(key) == nullptr, step.refused) << step.what;
        // Holds for Ada's last two steps as well: the key's old refusal stays on record beside the
        // good picture and doesn't keep it out.
        EXPECT_TRUE(d.ctx().avatars().rejected(key)) << step.what;
        // The line is expected at every refusal, including those made without decoding.
        EXPECT_EQ(log.find("cursor: Maskottchen für " + key + refusal) != std::string::npos,
                  step.refused)
            << step.what << ": " << log;
    }
}

TEST(AvatarStore, AStoreThatEndsStopsItsDecodeAndIsNotTouchedAfterwards) {
    Spine s;
    auto &avatars = s.tools->context().avatars();
    // The test owns this store itself, so that it can end it in the middle of a decode; the
    // avatars it fills belong to the tools' context and live on.
    auto store = std::make_unique<AvatarStore>(avatars, s.sched);
    Gate gate;
    store->useDecoder(gate.decoder());
    bool finished = false;
    boost::asio::co_spawn(s.io,
                          storeOnce(store.get(), "Ada|fox",
                                    dataURL("png", helper::encodePng(solid(2, 9, 9, 9))),
                                    &finished),
                          boost::asio::detached);
    ASSERT_TRUE(s.sched.runUntil([&] { return gate.started(); }, 60));
    store.reset(); // returns once the decode let go
    {
        // Seeing the cancel flag rules out that the wait merely ran into its ten seconds.
        std::lock_guard lock(gate.mu);
        EXPECT_TRUE(gate.sawCancel);
    }
    // The waiting store call resumes and leaves the ended store alone.
    s.sched.runUntilIdle();
    EXPECT_TRUE(finished);
    // A cancelled decode must not be remembered as a refusal, or a good picture would be turned
    // away later.
    EXPECT_FALSE(avatars.knownOrRejected("Ada|fox"));
}

// The PNG forms a picture may take all arrive as straight 8-bit RGBA.
TEST(AvatarDecode, EveryPngFormArrivesAsStraightRgba) {
    struct Case {
        const char *what;
        int colorType, depth, interlace;
        // One row's bytes for row y of an 8 × 8 picture.
        std::function<std::vector<std::uint8_t>(int y)> row;
        std::array<int, 4> at52; // the pixel at (5, 2)
        double gamma = 0;        // a gAMA chunk when set
    };
    // The expected values follow from x = 5. In the palette row byte 5 is index 1, so colour {10,
    // 20, 30} with alpha 0x40. In the one-bit row 0x04 is 00000100, and the leftmost bit is x = 0,
    // so only x = 5 is white.
    const Case cases[] = {
        {"palette with transparency",
         PNG_COLOR_TYPE_PALETTE,
         8,
         PNG_INTERLACE_NONE,
         [](int) { return std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 1, 1}; },
         {10, 20, 30, 0x40}},
        {"grey of 16 bits",
         PNG_COLOR_TYPE_GRAY,
         16,
         PNG_INTERLACE_NONE,
         [](int) {
             // Two bytes a sample, high byte first: 0x8080 comes down to 0x80 in eight bits.
             std::vector<std::uint8_t> r;
             for (int x = 0; x < 8; ++x)
                 r.insert(r.end(), {0x80, 0x80});
             return r;
         },
         {0x80, 0x80, 0x80, 255}},
        {"grey with alpha",
         PNG_COLOR_TYPE_GRAY_ALPHA,
         8,
         PNG_INTERLACE_NONE,
         [](int) {
             // Straight alpha leaves the grey at 100; multiplied by 50/255 it would arrive as
             // about 20.
             std::vector<std::uint8_t> r;
             for (int x = 0; x < 8; ++x)
                 r.insert(r.end(), {100, 50});
             return r;
         },
         {100, 100, 100, 50}},
        {"grey of one bit",
         PNG_COLOR_TYPE_GRAY,
         1,
         PNG_INTERLACE_NONE,
         [](int) { return std::vector<std::uint8_t>{0x04}; },
         {255, 255, 255, 255}},
        {"interlaced RGB",
         PNG_COLOR_TYPE_RGB,
         8,
         PNG_INTERLACE_ADAM7,
         [](int y) {
             // The colour depends on both coordinates, so a misplaced pass or swapped axes would
             // show: (5, 2) gives 150 and 60, (2, 5) would give 60 and 150.
             std::vector<std::uint8_t> r;
             for (int x = 0; x < 8; ++x)
                 r.insert(r.end(), {static_cast<std::uint8_t>(x * 30),
                                    static_cast<std::uint8_t>(y * 30), 7});
             return r;
         },
         {150, 60, 7, 255}},
        {"linear grey, brought to sRGB",
         PNG_COLOR_TYPE_GRAY,
         8,
         PNG_INTERLACE_NONE,
         [](int) { return std::vector<std::uint8_t>(8, 128); },
         {188, 188, 188, 255},
         1.0},
    };
    for (const auto &c : cases) {
        std::vector<std::uint8_t> bytes;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // Sends libpng's output to the vector instead of a file; a vector has nothing to flush,
        // hence the null last argument.
        png_set_write_fn(
            png, &bytes,
            [](png_structp p, png_bytep data, png_size_t n) {
                auto *v = static_cast<std::vector<std::uint8_t> *>(png_get_io_ptr(p));
                v->insert(v->end(), data, data + n);
            },
            nullptr);
        png_set_IHDR(png, info, 8, 8, c.depth, c.colorType, c.interlace,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Entry 0 is opaque, entry 1 partly transparent; the alpha values match the palette
        // entries by index.
        png_color palette[2] = {{200, 200, 200}, {10, 20, 30}};
        png_byte alpha[2] = {255, 0x40};
        if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
            png_set_PLTE(png, info, palette, 2);
            png_set_tRNS(png, info, alpha, 2, nullptr);
        }
        // A gamma of 1.0 marks the samples as linear: 128/255 is 0.502, which the sRGB curve takes
        // to about 0.737, or 188. This and the palette must be set before png_write_info, which
        // writes those chunks.
        if (c.gamma) png_set_gAMA(png, info, c.gamma);
        png_write_info(png, info);
        std::vector<std::vector<std::uint8_t>> rows;
        std::vector<png_bytep> pointers;
        for (int y = 0; y < 8; ++y)
            rows.push_back(c.row(y));
        // The pointers lead into buffers that rows owns, so rows must stay untouched until the
        // image is written.
        for (auto &r : rows)
            pointers.push_back(r.data());
        // Writes the whole picture at once and makes the seven Adam7 passes itself, so the
        // interlaced case can give its rows in plain order.
        png_write_image(png, pointers.data());
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);

        auto decoded = AvatarStore::decode(bytes);
        // The error is only read when the assertion fails, that is, when there is one.
        ASSERT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error();
        ASSERT_EQ(decoded->width, 8) << c.what;
        const auto *p = decoded->pixel(5, 2);
        // The tolerance of 2 allows for rounding in the depth and gamma conversions.
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(p[k], c.at52[k], 2) << c.what << " channel " << k;
    }
}

} // namespace avatar_store_test
