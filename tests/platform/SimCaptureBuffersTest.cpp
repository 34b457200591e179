// The simulated capture's kept buffers: reused by the pictures that fit them, the smallest first,
// and a buffer far larger than the picture it last held is let go.

#include "platform/sim/Services.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include "SimDesk.h"

using namespace tarn::platform;

namespace sim_capture_buffers_test {

TEST(SimCaptureBuffers, ReusedSmallestFirstAndALargeOneLetGoAfterSmallPictures) {
    VirtualLoop loop;
    auto d = makeDesktop(loop, "{}");
    ASSERT_TRUE(d);
    auto &cap = dynamic_cast<sim::SimCapture &>(d->capture());
    auto take = [&](int w, int h) {
        auto img = cap.capture(ContentFilter{1, {}, std::nullopt}, w, h, false);
        EXPECT_TRUE(img) << (img ? "" : img.error());
        return img ? std::move(*img) : Image{};
    };
    constexpr std::size_t large = 2560u * 1440 * 4, small = 640u * 360 * 4;

    Image a = take(2560, 1440);
    const auto *largeBuffer = a.rgba.data();
    cap.recycle(std::move(a));
    Image b = take(2560, 1440);
    EXPECT_EQ(b.rgba.data(), largeBuffer) << "a picture of the same size reuses the buffer";
    Image c = take(640, 360);
    const auto *smallBuffer = c.rgba.data();
    cap.recycle(std::move(b));
    cap.recycle(std::move(c));
    EXPECT_EQ(cap.keptBytes(), large + small);

    Image e = take(640, 360);
    EXPECT_EQ(e.rgba.data(), smallBuffer) << "a small picture takes the small buffer";
    EXPECT_EQ(e.rgba.size(), small);
    Image f = take(640, 360); // only the large one is left
    EXPECT_EQ(f.rgba.data(), largeBuffer);
    EXPECT_EQ(f.rgba.size(), small);
    cap.recycle(std::move(f));
    cap.recycle(std::move(e));
    EXPECT_EQ(cap.keptBytes(), small) << "the large buffer is let go once a small picture held it";
}

} // namespace sim_capture_buffers_test
