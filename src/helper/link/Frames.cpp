#include "helper/link/Frames.h"

#include <cmath>
#include <cstdlib>

namespace tarn::helper {

using nlohmann::json;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the "\uXXXX" escape at `at`, or -1.
long escapeAt(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        int h = hexValue(text[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// One pass over the frame's bytes: nesting, the top-level strings of the head, and the first lone
// surrogate escape and first number out of range, for telling why a parse failed.
struct Scan {
    std::size_t deepest = 0;
    std::string_view kind, id, tool; // raw string tokens, quotes included
    std::string_view loneSurrogate;  // the escape
    std::string_view hugeNumber;     // the number token

    explicit Scan(std::string_view text) {
        std::size_t depth = 0;
        bool topObject = false;
        bool expectKey = false;
        std::string_view key;
        const std::size_t n = text.size();
        std::size_t i = 0;
        while (i < n) {
            const char c = text[i];
            if (c == '"') {
                std::size_t j = i + 1;
                while (j < n && text[j] != '"') {
                    if (text[j] != '\\') {
                        ++j;
                        continue;
                    }
                    long unit = escapeAt(text, j);
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        long low = escapeAt(text, j + 6);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            j += 12;
                            continue;
                        }
                    }
                    if (unit >= 0xD800 && unit <= 0xDFFF && loneSurrogate.empty())
                        loneSurrogate = text.substr(j, 6);
                    j += unit >= 0 ? 6 : 2;
                }
                const std::string_view token = text.substr(i, std::min(j + 1, n) - i);
                if (depth == 1 && topObject) {
                    if (expectKey) {
                        key = token;
                        expectKey = false;
                    } else if (key == "\"t\"") {
                        kind = token;
                    } else if (key == "\"id\"") {
                        id = token;
                    } else if (key == "\"tool\"") {
                        tool = token;
                    }
                }
                i = j + 1;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
                if (depth > deepest) deepest = depth;
                if (depth == 1 && c == '{') topObject = expectKey = true;
            } else if (c == '}' || c == ']') {
                if (depth > 0) --depth;
            } else if (c == ',') {
                if (depth == 1) expectKey = true;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                std::size_t j = i;
                bool wide = false;
                while (j < n && isNumberChar(text[j])) {
                    wide = wide || text[j] == 'e' || text[j] == 'E';
                    ++j;
                }
                // Only exponents and long digit runs can leave the range of a double.
                if ((wide || j - i > 300) && hugeNumber.empty()) {
                    std::string token(text.substr(i, j - i));
                    if (!std::isfinite(std::strtod(token.c_str(), nullptr)))
                        hugeNumber = text.substr(i, j - i);
                }
                i = j;
                continue;
            }
            ++i;
        }
    }
};

std::optional<std::string> decoded(std::string_view token) {
    if (token.empty()) return std::nullopt;
    json v = json::parse(token, nullptr, false);
    if (v.is_discarded() || !v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::string shown(std::string_view token) {
    if (token.size() <= 40) return std::string(token);
    return std::string(token.substr(0, 40)) + "…";
}

} // namespace

core::Expected<json, UnreadableFrame> readFrame(std::string_view text) {
    const Scan scan(text);
    std::string why;
    json frame;
    if (scan.deepest > maxFrameDepth) {
        why = "er ist tiefer als " + std::to_string(maxFrameDepth) + " Ebenen verschachtelt";
    } else {
        frame = json::parse(text, nullptr, false);
        if (!frame.is_discarded()) return frame;
        if (!scan.loneSurrogate.empty())
            why = "er enthält ein einzelnes UTF-16-Ersatzzeichen (" +
                  std::string(scan.loneSurrogate) + ")";
        else if (!scan.hugeNumber.empty())
            why = "er enthält eine Zahl außerhalb des darstellbaren Bereichs (" +
                  shown(scan.hugeNumber) + ")";
        else
            why = "er ist kein gültiges JSON";
    }
    UnreadableFrame bad;
    bad.head.kind = decoded(scan.kind);
    bad.head.id = decoded(scan.id);
    bad.head.tool = decoded(scan.tool);
    bad.why = std::move(why);
    return core::unexpected(std::move(bad));
}

std::string unreadableCallText(const UnreadableFrame &frame) {
    std::string call = frame.head.tool ? "Der Aufruf von „" + *frame.head.tool + "“" : "Der Aufruf";
    return call + " wurde nicht ausgeführt: " + frame.why + ".";
}

} // namespace tarn::helper
