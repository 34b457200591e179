/*
 * Keeps two kinds of short memory about the user's desktop: recent inputs that may have changed
 * the front app, and where a text field's caret was left. SwitchLog records events and later
 * answers whether one of them counts as a switch; FieldMark stores a position with the text before
 * it and compares that with a later value.
 */
#include "core/Stores.h"

#include "core/UnicodeText.h"

#include <algorithm>
#include <limits>

namespace tarn::core {

void SwitchLog::record(const Event &event, double at) {
    events_.push_back(Entry{at, event});
    if (events_.size() > capacity)
        events_.erase(events_.begin(), events_.begin() + (events_.size() - capacity));
}

bool SwitchLog::switched(double since, std::int32_t from) const {
    // An infinite limit means no change of Space is excused as the app's own.
    return switched(since, from, std::numeric_limits<double>::infinity());
}

bool SwitchLog::switched(double since, std::int32_t from, double ownFrom) const {
    for (const Entry &e : events_) {
        if (!(e.at > since)) continue;
        switch (e.event.kind) {
        case Event::Kind::switchKey:
            return true;
        case Event::Kind::space:
            if (e.at < ownFrom) return true;
            break;
        case Event::Kind::click:
            // A click with an unknown owner counts as a switch; only a click known to belong to
            // the same process is ignored.
            if (!e.event.owner || *e.event.owner != from) return true;
            break;
        }
    }
    return false;
}

bool SwitchLog::isSwitchKey(int code, bool cmd, bool ctrl, bool opt) {
    if (cmd && (code == 48 || code == 50 || code == 49 || code == 4 || code == 12)) return true;
    if ((ctrl || opt) && code == 49) return true;
    if (ctrl && code >= 123 && code <= 126) return true;
    if (int(cmd) + int(ctrl) + int(opt) >= 2) return true;
    return code == 160 || code == 131 || code == 130 || code == 99 || code == 118;
}

FieldMark::FieldMark(std::string_view value, std::int64_t location, std::int64_t length)
    : FieldMark(std::u16string_view(toUtf16(value)), location, length) {}

FieldMark::FieldMark(std::u16string_view value, std::int64_t loc, std::int64_t len) {
    const auto n = static_cast<std::int64_t>(value.size());
    location = std::clamp<std::int64_t>(loc, 0, n);
    // At location 50 the anchor covers units 20 to 49; at location 12 it covers just the first 12.
    const std::int64_t from = std::max<std::int64_t>(0, location - anchorLength);
    anchor = std::u16string(
        value.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(location - from)));
    // Clamped against what is left after location, so the marked range never runs past the end of
    // the value.
    length = std::clamp<std::int64_t>(len, 0, n - location);
    valueLength = n;
}

bool FieldMark::matches(std::string_view value) const {
    return matches(std::u16string_view(toUtf16(value)));
}

bool FieldMark::matches(std::u16string_view value) const {
    const auto n = static_cast<std::int64_t>(value.size());
    // Guard the sum: marks are built clamped, but fields are public.
    if (location < 0 || length < 0 || n < location || n - location < length) return false;
    // A mark at the very start has no text before it, so the total length is the only thing left
    // to compare.
    if (anchor.empty()) return n == valueLength;
    const auto a = static_cast<std::int64_t>(anchor.size());
    if (location - a < 0) return false;
    return value.substr(static_cast<std::size_t>(location - a), static_cast<std::size_t>(a)) ==
           std::u16string_view(anchor);
}

// Inserting "abc" at location 5 puts the new caret at 8 with no selection; the constructor clamps
// it if newValue is shorter.
FieldMark FieldMark::afterInsert(std::string_view inserted, std::string_view newValue) const {
    const auto added = static_cast<std::int64_t>(utf16Length(inserted));
    return FieldMark(newValue, location + added, 0);
}

} // namespace tarn::core
