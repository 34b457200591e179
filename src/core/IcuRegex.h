#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace tarn::core {

// A compiled ICU regular expression, shareable across threads (each search makes its own
// matcher). A pattern that does not compile never matches.
class IcuRegex {
public:
    enum Flags : std::uint32_t { None = 0, CaseInsensitive = 1 };

    explicit IcuRegex(std::string_view pattern, std::uint32_t flags = None);
    ~IcuRegex();
    IcuRegex(const IcuRegex &) = delete;
    IcuRegex &operator=(const IcuRegex &) = delete;

    bool valid() const { return pattern_ != nullptr; }
    // Whether the pattern is found anywhere in the text.
    bool search(std::string_view text) const;

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

} // namespace tarn::core
