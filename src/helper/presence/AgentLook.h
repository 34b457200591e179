#pragma once

// The agent's look on screen: name, colours and avatar, built per call from its arguments.

#include "helper/spine/Args.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Presence.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarn::helper::presence {

// An sRGB colour with alpha, each channel 0 … 1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const Color &, const Color &) = default;

    // "#" and exactly six hexadecimal digits; anything else is the system orange.
    static Color tarn(std::optional<std::string_view> hex);
    static Color systemOrange() { return {1.0, 149 / 255.0, 0.0, 1}; }
    static Color rgb255(int r, int g, int b, double alpha = 1) {
        return {r / 255.0, g / 255.0, b / 255.0, alpha};
    }
    Color withAlpha(double a) const { return {red, green, blue, a}; }
};

struct AgentLook {
    std::string name = "Agent";
    Color color;
    Color accent;
    Color deep;
    // Shared with the avatar store; absent: the initial-letter badge is drawn.
    helper::Avatars::Picture avatar;

    friend bool operator==(const AgentLook &, const AgentLook &) = default;

    // Never fails. The avatar is the one `avatars` holds under the call's key (its
    // "_agentAvatar" was stored by the dispatch, off the main thread), or none.
    static AgentLook from(const helper::CallArgs &call, helper::Avatars &avatars);
    // The look of a colour text as the preview builds it: colour, accent and deep from the text.
    static AgentLook sample(std::string name, std::string_view colorText,
                            helper::Avatars::Picture avatar);
};

// "name|mascot" as the calls give them.
std::string avatarKey(const Args &args);

} // namespace tarn::helper::presence
