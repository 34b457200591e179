#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarn::core {

// Hash that lets sets of std::string be probed with a string_view without a copy.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// A constant set built on first use (thread-safe through the function-local static of `make`).
// Constant-initialised itself, so it can be used from any static initialiser without order
// trouble: `BLOCKED_BUNDLES.contains(id)`, `*BLOCKED_BUNDLES`, `BLOCKED_BUNDLES->size()`.
class LazyStringSet {
public:
    using Maker = const StringSet &(*)();
    constexpr explicit LazyStringSet(Maker make) : make_(make) {}

    const StringSet &get() const { return make_(); }
    const StringSet &operator*() const { return make_(); }
    const StringSet *operator->() const { return &make_(); }
    operator const StringSet &() const { return make_(); }

    bool contains(std::string_view s) const { return make_().find(s) != make_().end(); }
    std::size_t size() const { return make_().size(); }
    StringSet::const_iterator begin() const { return make_().begin(); }
    StringSet::const_iterator end() const { return make_().end(); }

private:
    Maker make_;
};

// Builds a set with exactly the given entries' capacity.
template <std::size_t N> StringSet makeStringSet(const std::string_view (&entries)[N]) {
    StringSet set;
    set.reserve(N);
    for (std::string_view e : entries)
        set.emplace(e);
    return set;
}

} // namespace tarn::core
