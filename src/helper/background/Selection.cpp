/*
 * Walks an app's accessibility tree to find sheets, name rows and phrase what a delete would
 * remove, and can select a single row in it. summary ties the readers together: it looks at a
 * focused text field first, otherwise at one list with a selection, whose rows rowText names.
 * selectRow does the writing and answers a row only after reading the selection back. Each walk
 * through the tree has a fixed limit, so a huge tree ends the search instead of stalling it.
 */
#include "helper/background/Selection.h"

#include "core/ApprovalRules.h"
#include "core/IcuRegex.h"
#include "core/InputRules.h"
#include "core/Log.h"
#include "core/UnicodeText.h"
#include "helper/background/Frame.h"

#include <cmath>
#include <deque>
#include <limits>
#include <vector>

namespace tarn::helper {

namespace axattr = platform::axattr;
using platform::Accessibility;

namespace {

constexpr std::string_view secureRole = "AXSecureTextField";
constexpr double rowWriteTimeout = 0.25;

bool isListContainer(std::string_view role) {
    return role == "AXTable" || role == "AXOutline" || role == "AXList" || role == "AXGrid";
}
// Reaching one of these ends selectRow's climb without a container; rows passed on the way can
// still be tried.
bool isStopRole(std::string_view role) {
    return role == "AXWindow" || role == "AXApplication" || role == "AXWebArea";
}
bool isRowRole(std::string_view role) {
    return role == "AXRow" || role == "AXOutlineRow";
}

const core::IcuRegex &sidebarPattern() {
    static const core::IcuRegex re("seitenleiste|sidebar|ordner|folders|konten|accounts|source",
                                   core::IcuRegex::CaseInsensitive);
    return re;
}
const core::IcuRegex &nounPattern() {
    static const core::IcuRegex re(
        "notiz|note|datei|file|ordner|folder|eintrag|element|item|nachricht|message|papierkorb|"
        "trash|dokument|document|zeile|row|termin|event|kontakt|contact",
        core::IcuRegex::CaseInsensitive);
    return re;
}

std::string roleOf(Accessibility &ax, const Element &el) {
    return AXWith{&ax}.string(el, axattr::Role).value_or("");
}

// An all-blank string comes out empty, which elementText treats like a missing attribute.
std::string trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r'))
        --e;
    return std::string(s.substr(b, e - b));
}

// The text that names one element: none for a password field, else its first non-blank title,
// value or description, up to its first line break.
std::optional<std::string> elementText(Accessibility &ax, const Element &el) {
    // Asked before any text attribute is read, so a password is not even fetched.
    if (isSecureField(ax, el)) return std::nullopt;
    for (auto attr : {axattr::Title, axattr::Value, axattr::Description}) {
        auto s = AXWith{&ax}.string(el, attr);
        if (!s) continue;
        std::string t = trimmed(*s);
        if (t.empty()) continue;
        // The text is already trimmed here, so its first line has content: "\nInbox\nLater" gives
        // "Inbox".
        if (auto nl = t.find_first_of("\r\n"); nl != std::string::npos) t = trimmed(t.substr(0, nl));
        return t;
    }
    return std::nullopt;
}

std::optional<platform::Rect> frameOf(Accessibility &ax, const Element &el) {
    return frame(ax, el);
}

std::string flat(std::string s) {
    for (auto &c : s)
        if (c == '\n') c = ' ';
    return s;
}

// Success means only that the app accepted the write, not that the selection changed; selectRow
// therefore reads the state back. The short time-out is set first so that an app that does not
// answer holds up the caller only briefly.
bool writeOk(Accessibility &ax, Element el, std::string_view attr, const platform::AttrValue &v) {
    ax.setMessagingTimeout(el, rowWriteTimeout);
    return ax.setAttribute(el, attr, v) == platform::axerr::Success;
}

} // namespace

bool isSecureField(Accessibility &ax, const Element &el) {
    if (roleOf(ax, el) == secureRole) return true;
    return AXWith{&ax}.string(el, axattr::Subrole) == std::optional<std::string>(secureRole);
}

std::optional<Element> Selection::sheetOf(platform::Accessibility &ax, const Element &el) {
    std::optional<Element> at = el;
    for (int i = 0; i < 8 && at; ++i) {
        if (roleOf(ax, *at) == "AXSheet") return at;
        at = AXWith{&ax}.element(*at, axattr::Parent);
    }
    return std::nullopt;
}

std::string Selection::dialogText(platform::Accessibility &ax, const Element &el) {
    std::vector<Element> queue{el};
    std::string out;
    for (std::size_t i = 0; i < queue.size() && i < 120; ++i) {
        const Element &at = queue[i];
        if (roleOf(ax, at) == "AXStaticText" && !isSecureField(ax, at)) {
            if (auto v = AXWith{&ax}.string(at, axattr::Value); v && !v->empty())
                out += (out.empty() ? "" : " ") + *v;
        }
        // `at` refers into the queue, and push_back may move the queue's storage, so `at` must not
        // be used once the first child has been appended.
        for (auto &c : AXWith{&ax}.elements(at, axattr::Children)) queue.push_back(c);
    }
    return out;
}

std::optional<Element> Selection::selectRow(platform::Accessibility &axs,
                                            const std::optional<Element> &from,
                                            const std::function<bool()> &stopped) {
    auto *ax = &axs;
    if (!from) return std::nullopt;
    // A stop that arrives meanwhile leaves the list as it is.
    auto write = [&](const Element &el, std::string_view attr, const platform::AttrValue &v) {
        // A stopped write looks like a refused one. Later attempts then fail the same way, and the
        // list is not touched again.
        return !(stopped && stopped()) && writeOk(*ax, el, attr, v);
    };
    std::optional<Element> container;
    std::vector<Element> path, rows;
    std::optional<Element> at = from;
    for (int i = 0; i < 12 && at; ++i) {
        const std::string role = roleOf(*ax, *at);
        if (isListContainer(role)) {
            container = at;
            break;
        }
        if (isStopRole(role)) break;
        // Ordered from the inside out and without the container, so the last entry is the
        // container's direct child. For a text in a cell in a row of a table, path is text, cell,
        // row, and rows holds just the row.
        path.push_back(*at);
        if (isRowRole(role)) rows.push_back(*at);
        at = AXWith{ax}.element(*at, axattr::Parent);
    }
    const std::string_view listAttr = rows.empty() ? "AXSelectedChildren" : "AXSelectedRows";
    // With a container, its selection must consist of exactly this candidate. Without one, the
    // candidate's own flag is all there is to ask.
    auto onlySelected = [&](const Element &candidate) {
        if (container) {
            auto list = AXWith{ax}.elements(*container, listAttr);
            return list.size() == 1 && list[0] == candidate;
        }
        auto v = ax->copyAttribute(candidate, axattr::Selected);
        return v.boolean() && *v.boolean();
    };
    auto answer = [&](const Element &row) -> std::optional<Element> {
        // The result is ignored on purpose: the selection is already confirmed, and a list that
        // refuses the focus does not undo it.
        if (container) write(*container, axattr::Focused, true);
        return row;
    };
    // Outermost row first: a cell's row inside an outline row is not what the user sees.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        // A row that refuses the write, or does not read back as selected, passes the turn to the
        // next row further in.
        if (!write(*it, axattr::Selected, true)) continue;
        auto v = ax->copyAttribute(*it, axattr::Selected);
        if (!v.boolean() || !*v.boolean()) continue;
        if (onlySelected(*it)) return answer(*it);
        core::helperLog("auswahl", "Zeile ausgewählt, aber nicht als einzige — nicht als Erfolg "
                                   "gemeldet");
        // The write did take effect here, so trying an inner row would only change the selection
        // further; the caller gets none instead.
        return std::nullopt;
    }
    // path is empty when the starting element is itself the list, which leaves no child to select.
    if (!container || path.empty()) return std::nullopt;
    const Element child = path.back();
    if (write(child, axattr::Selected, true) && onlySelected(child)) return answer(child);
    // Second way for a child whose own flag did not lead to a sole selection: writing the list's
    // attribute replaces the whole selection with this one child.
    if (write(*container, listAttr, std::vector<Element>{child}) && onlySelected(child))
        return answer(child);
    return std::nullopt;
}

std::string Selection::rowText(Accessibility &ax, const Element &row) {
    if (auto own = elementText(ax, row)) return *own;
    std::optional<std::string> fallback, best;
    long long bestBand = 0, bestX = 0;
    std::deque<Element> queue;
    for (auto &c : AXWith{&ax}.elements(row, axattr::Children)) queue.push_back(c);
    for (int visited = 0; visited < 60 && !queue.empty(); ++visited) {
        Element el = queue.front();
        queue.pop_front();
        if (auto text = elementText(ax, el)) {
            // Converting a non-finite or far too large double to an integer is undefined
            // behaviour, so such positions are sorted out before the casts. Their text can still
            // serve as the fallback.
            if (auto f = frameOf(ax, el); f && std::isfinite(f->y) && std::isfinite(f->x) &&
                                          std::fabs(f->y) < 1e15 && std::fabs(f->x) < 1e15) {
                // Bands of four points let texts of nearly equal height count as one line, where
                // the smaller x wins. Heights 101 and 103 both give band 25, while 104 gives 26
                // and ranks below them.
                const auto band = static_cast<long long>(f->y * 0.25);
                const auto x = static_cast<long long>(f->x);
                if (!best || band < bestBand || (band == bestBand && x < bestX)) {
                    best = *text;
                    bestBand = band;
                    bestX = x;
                }
            } else if (!fallback) {
                fallback = *text;
            }
        }
        for (auto &c : AXWith{&ax}.elements(el, axattr::Children)) queue.push_back(c);
    }
    if (best) return *best;
    return fallback.value_or("");
}

bool Selection::isSidebar(Accessibility &ax, const Element &el) {
    if (AXWith{&ax}.string(el, axattr::Subrole) == std::optional<std::string>("AXSourceList")) return true;
    std::string joined;
    // Joined with blanks so that the end of one attribute and the start of the next cannot form a
    // word of the pattern.
    for (auto attr : {axattr::Description, axattr::Title, axattr::Identifier})
        if (auto s = AXWith{&ax}.string(el, attr)) joined += (joined.empty() ? "" : " ") + *s;
    return sidebarPattern().search(joined);
}

std::optional<std::string> Selection::summary(Accessibility &ax, std::int32_t pid,
                                              const std::string &label) {
    const Element app = ax.application(pid);
    // A label that names a thing, such as "Delete Message", skips the text field branch and goes
    // to the lists even while a field has the focus.
    const bool noun = nounPattern().search(label);
    const auto focusedEl = AXWith{&ax}.element(app, axattr::FocusedUIElement);

    if (!noun && focusedEl && core::InputRules::fieldRoles().contains(roleOf(ax, *focusedEl))) {
        // A password field's text never reaches a card: nothing can be named there.
        if (isSecureField(ax, *focusedEl)) return std::nullopt;
        auto quoted = [](const std::string &s) { return core::shownText(flat(s), 60); };
        if (auto sel = AXWith{&ax}.string(*focusedEl, axattr::SelectedText); sel && !sel->empty())
            return "den markierten Text „" + quoted(*sel) + "“";
        const std::string lower = core::lowercased(label);
        // "forwarddelete" contains "delete" too, so both keys pass this test and are told apart
        // further down.
        if (lower.find("delete") == std::string::npos) return std::nullopt;
        const auto value = AXWith{&ax}.string(*focusedEl, axattr::Value);
        auto rv = ax.copyAttribute(*focusedEl, axattr::SelectedTextRange);
        const auto *range = rv.range();
        if (!value || !range) return std::nullopt;
        const std::u16string units = core::toUtf16(*value);
        // The location counts UTF-16 units, hence the conversion above. One equal to the size is
        // valid, the caret at the end; anything beyond would make substr throw.
        if (range->location < 0 || range->location > static_cast<std::int64_t>(units.size()))
            return std::nullopt;
        const auto loc = static_cast<std::size_t>(range->location);
        // Forward delete removes what follows the caret, up to the line's end.
        if (lower.find("forwarddelete") != std::string::npos) {
            // With "ab\ncd" and the caret at 1, end stops at 2 and the text is "b".
            std::size_t end = loc;
            while (end < units.size() && units[end] != u'\n' && units[end] != u'\r') ++end;
            const std::string after = core::toUtf8(units.substr(loc, end - loc));
            if (after.empty()) return std::nullopt;
            return "im Textfeld den Text nach der Schreibmarke „" + quoted(after) + "“";
        }
        // With "ab\ncd" and the caret at 4, start stops at 3, behind the line break, and the text
        // is "c". At the start of a line nothing is left, and the answer is none.
        std::size_t start = loc;
        while (start > 0 && units[start - 1] != u'\n' && units[start - 1] != u'\r') --start;
        const std::string before = core::toUtf8(units.substr(start, loc - start));
        if (before.empty()) return std::nullopt;
        return "im Textfeld den Text vor der Schreibmarke „" + quoted(before) + "“";
    }

    const auto window = AXWith{&ax}.appWindow(pid);
    if (!window) return std::nullopt;
    std::vector<Element> lists;
    std::deque<Element> queue{*window};
    for (int visited = 0; visited < 600 && !queue.empty(); ++visited) {
        Element el = queue.front();
        queue.pop_front();
        if (isListContainer(roleOf(ax, el))) {
            // A sidebar can hold a selection of its own beside the content list; counting it would
            // make the choice between lists ambiguous.
            if (!isSidebar(ax, el) && (!AXWith{&ax}.elements(el, "AXSelectedRows").empty() ||
                                       !AXWith{&ax}.elements(el, "AXSelectedChildren").empty()))
                lists.push_back(el);
            // Lists are not searched further, so their rows do not use up the 600 visits and a
            // list nested in another is not counted separately.
            continue;
        }
        for (auto &c : AXWith{&ax}.elements(el, axattr::Children)) queue.push_back(c);
    }
    std::optional<Element> meant;
    std::optional<Element> at = focusedEl;
    // Climbs from the focused element to the nearest collected list, so among several lists with a
    // selection the one holding the focus is meant.
    for (int i = 0; i < 12 && at && !meant; ++i) {
        for (const auto &l : lists)
            if (l == *at) meant = l;
        if (!meant) at = AXWith{&ax}.element(*at, axattr::Parent);
    }
    if (!meant) {
        // Without help from the focus, a lone list is still unambiguous; with two or more, no
        // guess is made.
        if (lists.size() == 1) {
            meant = lists[0];
        } else {
            if (lists.size() >= 2)
                core::helperLog("löschen", std::to_string(lists.size()) +
                                               " Listen mit Auswahl, keine im Fokus — nicht "
                                               "eindeutig");
            return std::nullopt;
        }
    }
    // Read afresh because only the list elements were kept; a selection that has vanished since
    // gives none.
    auto selected = AXWith{&ax}.elements(*meant, "AXSelectedRows");
    if (selected.empty()) selected = AXWith{&ax}.elements(*meant, "AXSelectedChildren");
    if (selected.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < selected.size() && i < 3; ++i) {
        const std::string text = rowText(ax, selected[i]);
        // A row without a name: what would go cannot be said for sure.
        if (text.empty()) return std::nullopt;
        out += (out.empty() ? "" : ", ") + std::string("„") + core::shownText(flat(text), 50) + "“";
    }
    // Three rows at most are named and the rest counted: five selected rows end in " (+2)".
    if (selected.size() > 3) out += " (+" + std::to_string(selected.size() - 3) + ")";
    return out;
}

// Not a coroutine: the job is handed over as it is made (gcc mishandles init-captures of a
// lambda made inside a co_await expression).
boost::asio::awaitable<std::optional<std::string>>
selectionSummary(Context &ctx, const platform::RunningApp &app, std::string label) {
    // The job carries the accessibility pointer, the process id and the label itself, so it uses
    // neither ctx nor app while it runs off the main thread.
    return platform::offMain(ctx.jobs(), [ax = ctx.desktop().ax, pid = app.pid,
                                          label = std::move(label)]() -> std::optional<std::string> {
        if (!ax) return std::nullopt;
        return Selection::summary(*ax, pid, label);
    });
}

} // namespace tarn::helper
