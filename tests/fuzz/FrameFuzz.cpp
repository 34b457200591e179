// Feeds arbitrary bytes to the reader of the node's frames, as a call would bring them: a frame
// it accepts nests within the bound and can be copied, compared and written back without
// exhausting the stack; one it refuses still names why, and its head holds only text that was
// really there as a string. The reader accepts exactly what the JSON library accepts and builds
// the same tree, number types included.
#include "core/Bounded.h"
#include "helper/link/Frames.h"
#include "SameJsonTree.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tarn;
using nlohmann::json;

namespace {
// Wraps the input as the arguments of a call, so the fuzzer's bytes reach "args" too.
std::string asCall(std::string_view bytes) {
    return R"({"t":"call","id":"f","tool":"type","args":)" + std::string(bytes) + "}";
}

void check(std::string_view text) {
    auto frame = helper::readFrame(text);
    const json reference = json::parse(text, nullptr, false);
    const bool readable = !reference.is_discarded() &&
                          core::jsonDepth(reference, helper::maxFrameDepth) <= helper::maxFrameDepth;
    if (frame.has_value() != readable) std::abort();
    if (frame && !test::sameJsonTree(*frame, reference)) std::abort();
    if (!frame) {
        if (frame.error().why.empty()) std::abort();
        if (helper::unreadableCallText(frame.error()).empty()) std::abort();
        return;
    }
    if (core::jsonDepth(*frame, helper::maxFrameDepth) > helper::maxFrameDepth) std::abort();
    // What the rest of the helper does with a call's arguments: copy, compare and write them.
    json copy = *frame;
    if (copy != *frame) std::abort();
    std::string written = copy.dump(-1, ' ', false, json::error_handler_t::replace);
    auto again = helper::readFrame(written);
    if (!again || *again != copy) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    check(bytes);
    check(asCall(bytes));
    return 0;
}
