#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::platform {

inline constexpr const char *kPlainTextType = "public.utf8-plain-text";
inline constexpr const char *kConcealedType = "org.nspasteboard.ConcealedType";

// One pasteboard item: its types in order, each with its data.
struct PasteboardItem {
    std::vector<std::pair<std::string, std::string>> types;

    const std::string *data(const std::string &type) const {
        for (auto &[t, d] : types)
            if (t == type) return &d;
        return nullptr;
    }
    friend bool operator==(const PasteboardItem &, const PasteboardItem &) = default;
};

// The general pasteboard. Any thread.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual std::int64_t changeCount() = 0;
    virtual std::vector<PasteboardItem> items() = 0;
    // Empties the pasteboard; returns the new change count.
    virtual std::int64_t clearContents() = 0;
    // Adds items (after a clear, they become the contents); false when refused.
    virtual bool writeItems(const std::vector<PasteboardItem> &items) = 0;
    // The first item's plain string.
    virtual std::optional<std::string> string() = 0;
    virtual bool setString(const std::string &text) = 0;
};

} // namespace tarn::platform
