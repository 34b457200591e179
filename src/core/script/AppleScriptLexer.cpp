#include "core/script/AppleScriptLexer.h"

#include "core/script/detail/AppleScriptScan.h"

#include <array>
#include <cstdint>

#include <sys/mman.h>

namespace tarn::core {

namespace {

constexpr std::array<std::string_view, 11> kKindNames{
    "string", "identifier", "comment",      "rawcode", "word",    "number",
    "symbol", "newline",    "continuation", "bad",     "unclosed"};

} // namespace

std::string_view rawValue(ASTokenKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<ASTokenKind> asTokenKind(std::string_view raw) {
    for (std::size_t k = 0; k < kKindNames.size(); ++k)
        if (kKindNames[k] == raw) return static_cast<ASTokenKind>(k);
    return std::nullopt;
}

std::string_view ASToken::inner() const {
    return AppleScriptLexer::innerText(kind, text);
}

std::string ASToken::value() const {
    return AppleScriptLexer::valueText(kind, text);
}

namespace AppleScriptLexer {

const std::unordered_set<char32_t> &allowedOperators() {
    static const std::unordered_set<char32_t> ops{U'\u2260', U'\u2264', U'\u2265', U'\u00F7'};
    return ops;
}

std::string_view innerText(ASTokenKind kind, std::string_view text) {
    if ((kind == ASTokenKind::string || kind == ASTokenKind::identifier) && text.size() >= 2)
        return text.substr(1, text.size() - 2); // both delimiters are ASCII
    return text;
}

std::string valueText(ASTokenKind kind, std::string_view text) {
    std::string_view in = innerText(kind, text);
    if (in.find('\\') == std::string_view::npos) return std::string(in); // nothing to resolve
    std::string out;
    out.reserve(in.size());
    for (std::size_t k = 0; k < in.size(); ++k) {
        if (in[k] != '\\') {
            out.push_back(in[k]);
            continue;
        }
        if (k + 1 >= in.size()) break; // a backslash at the very end is dropped
        char next = in[++k];
        // Any other escaped scalar stands for itself; its continuation bytes follow as usual.
        out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next);
    }
    return out;
}

// A list of tens of megabytes is mapped afresh for every call, and touching it page by page
// costs more than the scan: asking for huge pages before it is written cuts the faults to a few.
void preferHugePages(void *data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    if (bytes < 2 * huge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(huge - 1);
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

std::vector<ASToken> tokenize(std::string_view source) {
    std::vector<ASToken> out;
    tokenize(source, out);
    return out;
}

void tokenize(std::string_view source, std::vector<ASToken> &out) {
    out.clear();
    // Ordinary scripts have a token per four to five bytes; denser text grows the list once.
    out.reserve(source.size() / 4 + 1);
    preferHugePages(out.data(), out.capacity() * sizeof(ASToken));
    // The scan's bounds lie inside the source: a token's view needs no check of its own.
    scan(source,
         [&](ASTokenKind kind, std::size_t b0, std::size_t b1, std::size_t s0, std::size_t s1) {
             out.push_back(ASToken{kind, std::string_view(source.data() + b0, b1 - b0),
                                   static_cast<std::int64_t>(s0), static_cast<std::int64_t>(s1)});
             return true;
         });
}

} // namespace AppleScriptLexer

} // namespace tarn::core
