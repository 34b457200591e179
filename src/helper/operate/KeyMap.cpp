/*
 * Translates between key combinations and the key codes of the active keyboard layout. Parsing
 * asks for the current maps, which come from a cache held in the context and looked up by layout
 * id; computing them asks the layout about one key code at a time.
 */
#include "helper/operate/KeyMap.h"

#include "core/Stores.h"
#include "core/UnicodeText.h"
#include "helper/spine/Context.h"

namespace tarn::helper {

namespace {
struct KeyMapTables {
    core::PerLayoutCache<core::LayoutMaps> tables;
};

// Static, because current returns a reference that has to outlive the call.
const core::LayoutMaps &noLayout() {
    static const core::LayoutMaps empty;
    return empty;
}
} // namespace

std::optional<std::string> characterOnLayout(const core::LayoutMaps &layout, int code) {
    auto it = layout.chars.find(code);
    if (it == layout.chars.end()) return std::nullopt;
    return it->second;
}

std::optional<core::KeyPress> KeyMap::parse(Context &ctx, std::string_view text) {
    return core::KeyNames::parse(text, current(ctx));
}

const core::LayoutMaps &KeyMap::current(Context &ctx) {
    auto *layout = ctx.desktop().keyboard;
    if (!layout) return noLayout();
    auto &tables = ctx.store<KeyMapTables>().tables;
    return tables.get(layout->currentLayoutId(), [&] { return compute(*layout); });
}

core::LayoutMaps KeyMap::compute(platform::KeyboardLayout &layout) {
    return core::LayoutMaps::build([&](int code) -> std::optional<std::string> {
        // The 0 asks for the key without modifiers; a key without a translation gets no text.
        auto typed = layout.translate(static_cast<std::uint16_t>(code), 0);
        if (!typed) return std::nullopt;
        return core::toUtf8(*typed);
    });
}

} // namespace tarn::helper
