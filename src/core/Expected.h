#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarn::core {

// The error half of an Expected, so that `return unexpected(code);` reads as what it is.
template <class E> struct Unexpected { E error; };
template <class E> Unexpected<std::decay_t<E>> unexpected(E &&e) {
    return {std::forward<E>(e)};
}

// The one shape of "a value or the reason there is none" below the tool boundary: platform
// calls answer an accessibility error code, spawns their errno or text. A subset of
// std::expected (not in this compiler's C++20).
template <class T, class E> class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    template <class U = T>
    requires std::is_constructible_v<T, U &&> &&(!std::is_same_v<std::decay_t<U>, Expected>)&&(
        !std::is_same_v<std::decay_t<U>, Unexpected<E>>)Expected(U &&value)
        : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    requires std::is_constructible_v<E, G> Expected(Unexpected<G> e)
        : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T &value() & {
        assert(has_value());
        return std::get<0>(v_);
    }
    const T &value() const & {
        assert(has_value());
        return std::get<0>(v_);
    }
    T &&value() && {
        assert(has_value());
        return std::get<0>(std::move(v_));
    }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    const E &error() const {
        assert(!has_value());
        return std::get<1>(v_);
    }
    template <class U> T value_or(U &&fallback) const & {
        return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U> T value_or(U &&fallback) && {
        return has_value() ? std::get<0>(std::move(v_)) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> v_;
};

// A step that yields nothing but may fail.
template <class E> class [[nodiscard]] Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <class G>
    requires std::is_constructible_v<E, G> Expected(Unexpected<G> e)
        : error_(std::move(e.error)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    const E &error() const {
        assert(failed_);
        return error_;
    }

private:
    E error_{};
    bool failed_ = false;
};

} // namespace tarn::core
