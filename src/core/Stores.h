#pragma once

#include "core/Clock.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn::core {

// Act only once the user has paused: quiet after `hold` seconds without a key press or click,
// waited for at most `maxWait` seconds. Times are seconds on one clock.
struct QuietGate {
    static constexpr double hold = 2.0;
    static constexpr double maxWait = 120.0;

    static bool isQuiet(double lastInput, double now, double holdSeconds = hold) {
        return now - lastInput >= holdSeconds;
    }
    static double remaining(double lastInput, double now, double holdSeconds = hold) {
        const double left = holdSeconds - (now - lastInput);
        return left < 0 ? 0 : left;
    }
};

// The user's recent actions that may have changed the front app, so the helper does not hand the
// front back to an app the user has just left himself. Main thread only.
class SwitchLog {
public:
    struct Event {
        enum class Kind { click, switchKey, space };
        Kind kind = Kind::space;
        std::optional<std::int32_t> owner; // click: owner of the clicked window, when known

        static Event click(std::optional<std::int32_t> owner) { return {Kind::click, owner}; }
        static Event switchKey() { return {Kind::switchKey, std::nullopt}; }
        static Event space() { return {Kind::space, std::nullopt}; }
        friend bool operator==(const Event &, const Event &) = default;
    };
    struct Entry {
        double at;
        Event event;
        friend bool operator==(const Entry &, const Entry &) = default;
    };
    static constexpr std::size_t capacity = 32;

    SwitchLog() = default;

    // Appends, keeping the newest 32 entries.
    void record(const Event &event, double at);
    // Inputs the visible session's tap swallowed never reached an app: not recorded.
    void record(const Event &event, double at, bool swallowed) {
        if (!swallowed) record(event, at);
    }
    // Whether the user may have switched away from process `from` strictly after `since`.
    bool switched(double since, std::int32_t from) const;
    // The same, leaving out the changes of Space from `ownFrom` on, which an app's own
    // activation caused.
    bool switched(double since, std::int32_t from, double ownFrom) const;
    const std::vector<Entry> &events() const { return events_; }

    // Whether a key press (macOS key code, modifiers) may switch apps, windows or Spaces.
    static bool isSwitchKey(int code, bool cmd, bool ctrl, bool opt);

private:
    std::vector<Entry> events_; // oldest first
};

// A value cached for one keyboard layout; recomputed when the layout changes.
template <class T> class PerLayoutCache {
public:
    PerLayoutCache() = default;
    const std::optional<std::string> &layout() const { return layout_; }

    template <class Compute> const T &get(const std::string &layout, Compute &&compute) {
        if (value_ && layout_ && *layout_ == layout) return *value_;
        value_.emplace(compute());
        layout_ = layout;
        return *value_;
    }

private:
    std::optional<std::string> layout_;
    std::optional<T> value_;
};

// The caret or selection the agent left in a text field, with the up to 30 UTF-16 units before
// it, so a later step can tell whether the field still holds the same text there. Positions
// and lengths count UTF-16 units.
struct FieldMark {
    static constexpr std::int64_t anchorLength = 30;

    std::int64_t location = 0;
    std::int64_t length = 0;
    // Kept as UTF-16 units: a cut may fall inside a surrogate pair and must compare exactly.
    std::u16string anchor;
    std::int64_t valueLength = 0;

    FieldMark() = default;
    FieldMark(std::string_view value, std::int64_t location, std::int64_t length);
    FieldMark(std::u16string_view value, std::int64_t location, std::int64_t length);

    friend bool operator==(const FieldMark &, const FieldMark &) = default;

    // Whether the value still holds the anchor text right before the mark.
    bool matches(std::string_view value) const;
    bool matches(std::u16string_view value) const;
    // The caret after `inserted` was typed at the mark, as a mark of the new value.
    FieldMark afterInsert(std::string_view inserted, std::string_view newValue) const;
};

// Short-lived values under fresh ids ("e1", "e2", …), valid for `ttl` seconds. Main thread
// only; no lock.
template <class T> class ExpiringStore {
public:
    ExpiringStore(double ttl, const Clock &clock) : ttl_(ttl), clock_(&clock) {}
    ExpiringStore(const ExpiringStore &) = delete;
    ExpiringStore &operator=(const ExpiringStore &) = delete;

    double ttl() const { return ttl_; }
    // Entries stored, expired ones not yet purged included.
    std::size_t count() const { return items_.size(); }

    std::string put(T value, std::string_view prefix) {
        purge();
        // Ids are never reused; running out is unreachable in practice.
        if (counter_ == std::numeric_limits<std::int64_t>::max()) std::terminate();
        ++counter_;
        std::string key(prefix);
        key += std::to_string(counter_);
        items_.insert_or_assign(key, Item{std::move(value), clock_->now()});
        return key;
    }

    // The value while younger than ttl; an expired entry stays until the next purge.
    const T *find(std::string_view key) const {
        auto it = items_.find(std::string(key));
        if (it == items_.end()) return nullptr;
        if (!(clock_->now() - it->second.at < ttl_)) return nullptr;
        return &it->second.value;
    }
    std::optional<T> get(std::string_view key) const {
        const T *v = find(key);
        return v ? std::optional<T>(*v) : std::nullopt;
    }

    void purge() {
        const double now = clock_->now();
        std::erase_if(items_, [&](const auto &kv) { return !(now - kv.second.at < ttl_); });
    }

private:
    struct Item {
        T value;
        double at;
    };
    double ttl_;
    const Clock *clock_;
    std::unordered_map<std::string, Item> items_;
    std::int64_t counter_ = 0;
};

} // namespace tarn::core
