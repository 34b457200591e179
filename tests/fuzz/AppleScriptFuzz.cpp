// Lexer and guard over arbitrary bytes: no crash, tokens cover the input in order, the guard
// answers in both modes, and what it accepts names only checkable paths. Seeds in
// corpus/AppleScriptFuzz.
#include "core/script/AppleScriptGuard.h"
#include "core/script/AppleScriptLexer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tarn::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view script(reinterpret_cast<const char *>(data), size);

    auto tokens = AppleScriptLexer::tokenize(script);
    std::int64_t at = 0;
    std::size_t bytes = 0;
    for (const auto &t : tokens) {
        if (t.start < at || t.end <= t.start) std::abort();
        at = t.end;
        bytes += t.text.size();
        (void)t.value();
    }
    if (bytes > size) std::abort();

    auto foreground = AppleScriptGuard::check(script, false);
    auto background = AppleScriptGuard::check(script, true);
    // the background check is the stricter one
    if (background.isOk() && !foreground.isOk()) std::abort();
    // every path an accepted script writes, reads or opens can be checked before it runs
    if (const ASFindings *f = foreground.findings())
        for (const auto *chains : {&f->writes, &f->reads, &f->opens})
            for (const auto &chain : *chains)
                if (!ASPath::isCheckable(chain)) std::abort();

    auto cleaned = AppleScriptGuard::normalize(script);
    // cleaning is idempotent: what is sent back passes the comment check
    if (AppleScriptGuard::sentProblem(cleaned)) std::abort();
    return 0;
}
