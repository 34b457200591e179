#include "helper/presence/AgentLook.h"

#include "core/CursorColors.h"
#include "helper/spine/Args.h"

namespace tarn::helper::presence {

namespace {
const std::string *stringArg(const Args &args, const char *key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? &it->get_ref<const std::string &>() : nullptr;
}

constexpr std::string_view defaultColor = "#FA891B";

// The avatar store's key of an agent and its mascot.
std::string keyOf(const std::string &agent, const std::string &mascot) {
    return agent + "|" + mascot;
}
} // namespace

Color Color::tarn(std::optional<std::string_view> hex) {
    // Only "#" and six hex digits: the cursor colours' reader also takes a sign.
    if (!hex || hex->size() != 7 || (*hex)[0] != '#' ||
        hex->find_first_of("+-") != std::string_view::npos)
        return systemOrange();
    const auto c = core::CursorColors::rgb(*hex);
    if (!c) return systemOrange();
    return rgb255(c->red, c->green, c->blue);
}

std::string avatarKey(const Args &args) {
    const std::string *agent = stringArg(args, "_agent");
    const std::string *mascot = stringArg(args, "_agentMascot");
    return keyOf(agent ? *agent : std::string(helper::defaultAgent),
                 mascot ? *mascot : std::string());
}

AgentLook AgentLook::from(const helper::CallArgs &call, helper::Avatars &avatars) {
    AgentLook look;
    look.name = call.agent;
    const std::string key = keyOf(call.agent, call.mascot.value_or(""));

    std::string colorText, accentText;
    const std::optional<std::string> &palette = call.palette;
    if (palette && core::CursorColors::rgb(*palette)) {
        colorText = *palette;
        accentText = core::CursorColors::accent(*palette);
    } else if (const std::optional<std::string> &color = call.color) {
        // Taken as it stands: an unreadable colour shows as the system orange.
        colorText = accentText = *color;
    } else {
        colorText = defaultColor;
        accentText = core::CursorColors::accent(defaultColor);
    }
    look.color = Color::tarn(colorText);
    look.accent = Color::tarn(accentText);
    look.deep = Color::tarn(core::CursorColors::deep(colorText));
    // The dispatch stored or refused the call's avatar before the tool began.
    look.avatar = avatars.image(key);
    return look;
}

AgentLook AgentLook::sample(std::string name, std::string_view colorText,
                            helper::Avatars::Picture avatar) {
    AgentLook look;
    look.name = std::move(name);
    look.color = Color::tarn(colorText);
    look.accent = Color::tarn(core::CursorColors::accent(colorText));
    look.deep = Color::tarn(core::CursorColors::deep(colorText));
    look.avatar = std::move(avatar);
    return look;
}

} // namespace tarn::helper::presence
