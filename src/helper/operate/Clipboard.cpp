#include "helper/operate/Clipboard.h"

#include "core/ApprovalRules.h"
#include "helper/spine/Context.h"
#include "helper/spine/Tools.h"
#include "platform/Pasteboard.h"

namespace tarn::helper {

namespace {
constexpr std::size_t kReadLimit = 20000;

ToolResult writeClipboard(platform::Pasteboard &board, const Args &args) {
    // Without a text to put there the user's clipboard is not cleared for nothing.
    const auto text = argString(args, "text");
    if (!text)
        return ToolResult::error("Zum Schreiben in die Zwischenablage fehlt „text“ als "
                                 "Zeichenkette — die Zwischenablage bleibt, wie sie ist.");
    board.clearContents();
    if (!board.setString(*text))
        return ToolResult::error("Die Zwischenablage ließ sich nicht beschreiben.");
    return ToolResult::text("In die Zwischenablage geschrieben.");
}

ToolResult readClipboard(platform::Pasteboard &board) {
    // The plain text is the first item's; a password manager marks such an item concealed.
    // One read of the items, so the text and its mark come from the same contents.
    const auto items = board.items();
    if (items.empty()) return ToolResult::text("");
    const platform::PasteboardItem &first = items.front();
    if (first.data(platform::kConcealedType))
        return ToolResult::error("Die Zwischenablage enthält verborgenen Inhalt (etwa ein "
                                 "Passwort) — den liest Tarnd nicht.");
    const std::string *text = first.data(platform::kPlainTextType);
    return ToolResult::text(core::shownText(text ? *text : std::string(), kReadLimit));
}
} // namespace

ToolResult clipboard(Context &ctx, const Args &args) {
    auto *board = ctx.desktop().pasteboard;
    const bool writing = argString(args, "action") == std::optional<std::string>("write");
    if (!board) {
        if (writing) return ToolResult::error("Die Zwischenablage ließ sich nicht beschreiben.");
        return ToolResult::text("");
    }
    return writing ? writeClipboard(*board, args) : readClipboard(*board);
}

void registerClipboardTool(Tools &tools) {
    tools.table().add(
        {.name = "clipboard",
         .acting = true,
         .helloPlace = 12,
         .foreground = [](Tools &tools, const Args &args) -> boost::asio::awaitable<ToolResult> {
             co_return clipboard(tools.context(), args);
         },
         .background = {}});
}

} // namespace tarn::helper
