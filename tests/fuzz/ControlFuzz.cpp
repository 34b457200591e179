// The simulated desktop's control socket over arbitrary bytes, as a client would send them: cut
// into lines in pieces of any size, and wrapped as each kind of user event and as a partial
// scene so the bytes reach the fields. Every line gets exactly one answer, one JSON object on
// one line (a result or an error), nothing throws, and the input it injected plays on the
// desktop's clock without a sanitizer report.
#include "platform/Runtime.h"
#include "platform/sim/ControlServer.h"
#include "platform/sim/SimDesktop.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

using namespace tarn::platform;
using namespace tarn::platform::sim;
using nlohmann::json;

namespace {

void check(const std::string &answer) {
    if (answer.find('\n') != std::string::npos) std::abort();
    json a = json::parse(answer, nullptr, false);
    if (a.is_discarded() || !a.is_object()) std::abort();
    if (auto error = a.find("error"); error != a.end()) {
        if (!error->is_string() || a.size() != 1) std::abort();
    } else if (a != json{{"ok", true}} && !a.contains("events")) {
        std::abort();
    }
}

// Every field a user event reads, and values of every JSON type, in and out of range: an event
// built from these meets each field with each type within a short run.
const char *const kFields[] = {"at",  "from",   "to",   "button", "count", "dy", "dx", "keys",
                               "key", "repeat", "text", "steps",  "type",  "ms", "pid"};
const char *const kValues[] = {"1",
                               "0",
                               "-1",
                               "3",
                               "2.5",
                               "1e300",
                               "-1e300",
                               "4294967297",
                               "18446744073709551615",
                               "-9223372036854775808",
                               "null",
                               "true",
                               "\"x\"",
                               "\"\"",
                               "\"left\"",
                               "\"right\"",
                               "\"cmd+shift+a\"",
                               "\"shift\"",
                               "\"swipe\"",
                               "\"ä😀\"",
                               "[]",
                               "{}",
                               "[10,20]",
                               "[1e300,0]",
                               "[-5,\"x\"]",
                               "[1,2,3]",
                               "101",
                               "2"};

// One event of a kind with fields and values the bytes pick, two bytes a field.
std::string pickedEvent(std::string_view bytes);

const char *const kKinds[] = {"mouseMove", "click", "scroll",    "key",     "type",
                              "keyDown",   "keyUp", "mouseDown", "mouseUp", "drag",
                              "gesture",   "wait",  "activate",  "space",   "copy"};

std::string pickedEvent(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::string event = std::string(R"({"kind":")") +
                        kKinds[bytes.empty() ? 0 : byte(0) % std::size(kKinds)] + "\"";
    for (std::size_t i = 1; i + 1 < bytes.size() && i < 17; i += 2)
        event += std::string(",\"") + kFields[byte(i) % std::size(kFields)] +
                 "\":" + kValues[byte(i + 1) % std::size(kValues)];
    return event + "}";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    asio::io_context io;
    Scheduler sched(io, Scheduler::Mode::Virtual);
    Scheduler::setCurrent(&sched);
    {
        auto made = SimDesktop::fromSceneText(SimDesktop::builtInScene(), sched);
        auto desk = std::move(std::get<std::unique_ptr<SimDesktop>>(made));
        ControlServer server(*desk, sched);
        auto answer = [&](const RequestLines::Line &line) {
            check(server.answer(line));
            // What the events put off (waits, a held key repeating) plays, for a while.
            sched.runFor(1);
        };

        // The bytes as they come off the socket, in pieces whose size the first byte picks.
        const std::size_t piece = size ? 1 + static_cast<unsigned char>(bytes[0]) % 64 : 1;
        RequestLines lines;
        std::size_t lineCount = 0;
        for (std::size_t at = 0; at < size; at += piece) {
            lines.feed(bytes.substr(at, piece));
            while (auto line = lines.next()) {
                if (line->overlong && !line->text.empty()) std::abort();
                if (line->text.size() > kMaxControlLine) std::abort();
                if (++lineCount > 64) continue; // enough of one input
                answer(*line);
            }
        }

        // The bytes as the fields of one event of each kind, and as a scene to merge.
        const std::string fields(bytes);
        for (const char *kind : kKinds)
            answer(
                {std::string(R"({"op":"user","events":[{"kind":")") + kind + "\"," + fields + "}]}",
                 false});
        answer({R"({"op":"user","events":[)" + fields + "]}", false});
        answer({R"({"op":"user","events":[)" + pickedEvent(bytes) + "]}", false});
        answer({R"({"op":"apply","scene":)" + fields + "}", false});
        answer({R"({"op":"state"})", false});
    }
    Scheduler::setCurrent(nullptr);
    return 0;
}
