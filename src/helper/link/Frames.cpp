#include "helper/link/Frames.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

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

// Reads a frame into a tree in one pass over its bytes, exactly as the JSON library reads it
// (its number types, the last of repeated keys, a leading byte-order mark skipped) but without
// its per-character token copy; none when the text is no JSON or nests deeper than
// maxFrameDepth, and the caller then asks the library's way why.
class TreeReader {
public:
    explicit TreeReader(std::string_view text)
        : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<json> read() {
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        json root;
        json *slot = &root;
        for (;;) {
            // A value into `slot`; an opened container takes the next values.
            skipSpace();
            if (p_ == end_) return std::nullopt;
            const char c = *p_;
            if (c == '{' || c == '[') {
                ++p_;
                if (depth_ == maxFrameDepth) return std::nullopt;
                const bool object = c == '{';
                *slot = object ? json::object() : json::array();
                open_[depth_++] = slot;
                skipSpace();
                if (p_ != end_ && *p_ == (object ? '}' : ']')) {
                    ++p_;
                    --depth_;
                } else {
                    slot = object ? member(*open_[depth_ - 1]) : element(*open_[depth_ - 1]);
                    if (!slot) return std::nullopt;
                    continue;
                }
            } else if (!scalar(*slot)) {
                return std::nullopt;
            }
            // After a value: the next one in its container, the container's end, or the text's.
            for (;;) {
                skipSpace();
                if (depth_ == 0) {
                    // The library ends its input at a NUL byte, too.
                    if (p_ != end_ && *p_ != '\0') return std::nullopt;
                    return root;
                }
                if (p_ == end_) return std::nullopt;
                json &container = *open_[depth_ - 1];
                const bool object = container.is_object();
                if (*p_ == ',') {
                    ++p_;
                    skipSpace();
                    slot = object ? member(container) : element(container);
                    if (!slot) return std::nullopt;
                    break;
                }
                if (*p_ != (object ? '}' : ']')) return std::nullopt;
                ++p_;
                --depth_;
            }
        }
    }

private:
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    // The slot of the next array element.
    json *element(json &array) {
        auto &items = array.get_ref<json::array_t &>();
        return &items.emplace_back();
    }

    // Reads `"key":` and gives the key's slot; a repeated key's later value replaces the first.
    json *member(json &object) {
        if (p_ == end_ || *p_ != '"') return nullptr;
        ++p_;
        std::string key;
        if (!string(key)) return nullptr;
        skipSpace();
        if (p_ == end_ || *p_ != ':') return nullptr;
        ++p_;
        return &object.get_ref<json::object_t &>()[std::move(key)];
    }

    bool scalar(json &slot) {
        const char c = *p_;
        if (c == '"') {
            ++p_;
            std::string text;
            if (!string(text)) return false;
            slot = std::move(text);
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number(slot);
        if (literal("true")) {
            slot = true;
            return true;
        }
        if (literal("false")) {
            slot = false;
            return true;
        }
        if (literal("null")) {
            slot = nullptr;
            return true;
        }
        return false;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool number(json &slot) {
        const char *from = p_;
        if (*p_ == '-') ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (digit(*p_)) {
            while (p_ != end_ && digit(*p_))
                ++p_;
        } else {
            return false;
        }
        bool whole = true;
        if (p_ != end_ && *p_ == '.') {
            whole = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_))
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_))
                ++p_;
        }
        if (whole) {
            // Whole numbers as the library keeps them: negative ones signed, others unsigned,
            // and either as a double once it leaves their range.
            if (*from == '-') {
                std::int64_t v = 0;
                if (std::from_chars(from, p_, v).ec == std::errc()) {
                    slot = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (std::from_chars(from, p_, v).ec == std::errc()) {
                    slot = v;
                    return true;
                }
            }
        }
        // strtod as the library calls it (a tiny value reads as zero), in the C locale's
        // notation whatever the process's locale; only a value beyond a double's range fails.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        const std::string token(from, p_);
        const double v = cLocale ? strtod_l(token.c_str(), nullptr, cLocale)
                                 : std::strtod(token.c_str(), nullptr);
        if (!std::isfinite(v)) return false;
        slot = v;
        return true;
    }

    // Four hex digits of a "\u" escape after `p_`, or -1.
    long hex4() {
        if (end_ - p_ < 4) return -1;
        long v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hexValue(p_[k]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        p_ += 4;
        return v;
    }

    static void appendUtf8(std::string &out, long cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The length of the UTF-8 sequence at `p_` (its first byte at or above 0x80), 0 when it is
    // none: no overlong form, no surrogate, nothing above U+10FFFF.
    std::size_t utf8Length() const {
        const auto at = [&](std::size_t k) {
            return static_cast<unsigned char>(p_ + k < end_ ? p_[k] : 0);
        };
        const auto in = [](unsigned char b, unsigned char lo, unsigned char hi) {
            return b >= lo && b <= hi;
        };
        const unsigned char b = at(0);
        if (in(b, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
        if (in(b, 0xE0, 0xEF)) {
            const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
            return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
        }
        if (in(b, 0xF0, 0xF4)) {
            const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
            return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
        }
        return 0;
    }

    // The rest of a string after its opening quote, decoded into `out`.
    bool string(std::string &out) {
        for (;;) {
            const char *run = p_;
            while (p_ != end_) {
                const auto b = static_cast<unsigned char>(*p_);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                ++p_;
            }
            out.append(run, p_);
            if (p_ == end_) return false;
            const auto b = static_cast<unsigned char>(*p_);
            if (b == '"') {
                ++p_;
                return true;
            }
            if (b < 0x20) return false;
            if (b >= 0x80) {
                const std::size_t n = utf8Length();
                if (n == 0) return false;
                out.append(p_, n);
                p_ += n;
                continue;
            }
            // An escape.
            if (++p_ == end_) return false;
            switch (*p_++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                long cp = hex4();
                if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate needs its low one right after it.
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    const long low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
    }

    const char *p_;
    const char *end_;
    std::size_t depth_ = 0;
    std::array<json *, maxFrameDepth> open_{};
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
    if (auto frame = TreeReader(text).read()) return std::move(*frame);
    // Unreadable: one more pass tells why, and what its head still says.
    const Scan scan(text);
    std::string why;
    if (scan.deepest > maxFrameDepth) {
        why = "er ist tiefer als " + std::to_string(maxFrameDepth) + " Ebenen verschachtelt";
    } else {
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
