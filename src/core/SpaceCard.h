#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::core {

// The approval card that asks the user to bring an app from another Space ("Schreibtisch"):
// its signature, texts and when it may be shown.
struct SpaceCard {
    static std::string signature(std::string_view bundle, std::int32_t pid, std::string_view step);
    // The step name of a visible-mode step inside a Space card's signature.
    static std::string visibleStep(std::string_view step);
    // The windows are only on another Space (known for sure) and the app is neither hidden nor
    // minimized in the list.
    static bool isElsewhere(std::optional<bool> onlyElsewhere, bool hidden, bool minimizedListed);
    static bool mayAsk(bool serverShows, bool otherConfirmed, bool carriesPrior);
    static std::string title(std::string_view app);
    static std::string detail(std::string_view app);
    static std::string hint(std::string_view app);
};

} // namespace tarn::core
