#pragma once

// What a background step selects and what it would affect, read from the accessibility tree
// alone: the sheet around an element and the dialog's text, the table row under an element
// made the only selected one, a row's name, and what a delete in an app would remove. A
// password field's text is never read (by role or subrole).

#include "helper/spine/AX.h"
#include "helper/spine/Context.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarn::helper {

// Whether an element is a password field, by role or by subrole. Any thread.
bool isSecureField(platform::Accessibility &ax, const Element &el);

// Readers with the accessibility service passed in: they also run off the main thread.
struct Selection {
    // A one-line name for a row: its own text, else the top-left text inside it.
    static std::string rowText(platform::Accessibility &ax, const Element &row);
    // Makes the row holding the element the only selected row of its list and answers it; none
    // when that could not be done. Writes use a 0.25 s time-out; once `stopped` answers true
    // nothing more is written.
    static std::optional<Element> selectRow(platform::Accessibility &ax,
                                            const std::optional<Element> &from,
                                            const std::function<bool()> &stopped = {});
    static bool isSidebar(platform::Accessibility &ax, const Element &el);
    // The element itself or its nearest ancestor that is a sheet (8 elements looked at).
    static std::optional<Element> sheetOf(platform::Accessibility &ax, const Element &el);
    // The static texts of the element's subtree, breadth first, joined by blanks (120 elements
    // visited). Password fields hold no static text, and a static text marked secure is skipped.
    static std::string dialogText(platform::Accessibility &ax, const Element &el);
    // What a delete step labelled `label` (an element's title, a menu command or keys) would
    // remove in the app, as a German phrase; none when that cannot be said for sure.
    static std::optional<std::string> summary(platform::Accessibility &ax, std::int32_t pid,
                                              const std::string &label);
};

// `Selection::summary` run off the main thread in the context's jobs. Main thread.
boost::asio::awaitable<std::optional<std::string>>
selectionSummary(Context &ctx, const platform::RunningApp &app, std::string label);

} // namespace tarn::helper
