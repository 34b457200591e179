/*
 * Turns an app's accessibility tree into indented text for the tool "read_ui". readUI finds the
 * app, settles limits, name and Space permission from the arguments, and hands plain values to a
 * worker job. There walkApp sends each root and then the menu bar through one TreeWalk, which
 * visits parents before their children and gathers one line per element. The node count is shared
 * by all roots, so a large first window leaves less for the later ones.
 */
#include "helper/reading/ReadUI.h"

#include "core/Geometry.h"
#include "core/UnicodeText.h"
#include "helper/reading/Locate.h"
#include "helper/reading/ReadServices.h"
#include "helper/spine/AX.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace tarn::helper {

using platform::AttrValue;
namespace axattr = platform::axattr;

namespace {

constexpr std::size_t kTreeTitleChars = 120;
constexpr std::size_t kValueChars = 120;
constexpr std::size_t kAreaValueChars = 2000;

// An integer argument clamped to its range; absent or not an integer gives the default.
int clampedInt(const Args &args, const char *key, int fallback, int low, int high) {
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    if (it == args.end()) return fallback;
    double v;
    // Unsigned first: the integer test holds for unsigned numbers too.
    if (it->is_number_unsigned()) {
        v = static_cast<double>(it->get<std::uint64_t>());
    } else if (it->is_number_integer()) {
        v = static_cast<double>(it->get<std::int64_t>());
    } else if (it->is_number_float()) {
        v = it->get<double>();
        // 12.0 counts as the integer 12, while 12.5 gives the default.
        if (!std::isfinite(v) || std::trunc(v) != v) return fallback;
    } else {
        return fallback;
    }
    // Clamped while still a double: a value such as 1e300 becomes the upper bound, whereas
    // converting it to int first would be undefined.
    return static_cast<int>(std::clamp(v, static_cast<double>(low), static_cast<double>(high)));
}

std::string oneLineCut(std::string text, std::size_t limit) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    // A text never has more graphemes than bytes, so the cheap size test spares short texts the
    // count.
    if (text.size() <= limit || core::graphemeCount(text) <= limit) return text;
    // The ellipsis takes one place of the limit: with 120, a text of 121 graphemes keeps its first
    // 119.
    return core::graphemePrefix(text, limit - 1) + core::kEllipsis;
}

std::string numberText(double d) {
    // The bound lies just under the largest long long, about 9.22e18, so the cast is defined. 3.0
    // becomes "3"; fractions, larger numbers and non-finite ones go through the JSON writer.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
        return std::to_string(static_cast<long long>(d));
    nlohmann::json j = d;
    return j.dump();
}

// The value as the platform describes it: text as itself, numbers in decimal.
std::string describe(const AttrValue &v) {
    if (const auto *s = v.string()) return *s;
    if (const auto *d = v.number()) return numberText(*d);
    if (const auto *b = v.boolean()) return *b ? "1" : "0";
    // Other kinds of value give an empty text, and the line then leaves the value out.
    return {};
}

// One depth-first walk with its output and its budget. The count starts at 1 because the
// application line uses a place: a limit of 400 allows 399 elements below it.
struct TreeWalk {
    const ReadServices &use;
    int maxDepth;
    int maxNodes;
    std::vector<std::string> lines;
    int count = 1;
    bool leftOut = false;

    void element(const Element &el, int level) {
        // Tested before the budget, so an element that is merely too deep never sets leftOut.
        if (level > maxDepth) return;
        if (count >= maxNodes) {
            // Only an element the budget kept out earns the cut line.
            leftOut = true;
            return;
        }
        // Asked again for each element, before anything is read from it, so a pause stops the walk
        // in the middle of a tree.
        if (use.pauseReason()) return;
        ++count;
        lines.push_back(line(el, level));
        for (const auto &kid : use.reader().children(el))
            element(kid, level + 1);
    }

    std::string line(const Element &el, int level) const {
        const AXWith read = use.reader();
        std::string out(static_cast<std::size_t>(level) * 2, ' ');
        const auto role = read.string(el, axattr::Role);
        out += role ? roleWithoutAX(*role) : "?";

        std::optional<std::string> title = read.string(el, axattr::Title);
        if (!title) title = read.string(el, axattr::Description);
        if (title && !title->empty()) out += " \"" + oneLineCut(*title, kTreeTitleChars) + "\"";

        const auto subrole = read.string(el, axattr::Subrole);
        // Either the role or the subrole is enough to mark a password field. Its value is then not
        // even read, and the fixed three dots do not give away its length.
        const bool password = role == std::optional<std::string>("AXSecureTextField") ||
                              subrole == std::optional<std::string>("AXSecureTextField");
        if (password) {
            out += " value=•••";
        } else if (auto *ax = use.ax) {
            std::string value = describe(ax->copyAttribute(el, axattr::Value));
            if (!value.empty()) {
                const bool area = role == std::optional<std::string>("AXTextArea");
                out += " value=\"" +
                       oneLineCut(std::move(value), area ? kAreaValueChars : kValueChars) + "\"";
            }
        }

        // Position, then size, as in "@10,20 300x40"; an element without a frame gets no such
        // part.
        if (auto f = use.ax ? frame(*use.ax, el) : std::nullopt)
            out += " @" + std::to_string(core::wholeNumber(f->x)) + "," +
                   std::to_string(core::wholeNumber(f->y)) + " " +
                   std::to_string(core::wholeNumber(f->width)) + "x" +
                   std::to_string(core::wholeNumber(f->height));

        // Only an explicit false marks the element; a missing attribute adds nothing.
        if (read.boolean(el, axattr::Enabled) == std::optional<bool>(false)) out += " (inaktiv)";
        return out;
    }
};

ToolResult walkApp(const ReadServices &use, std::int32_t pid, const std::string &name,
                   ReadUILimits limits, bool offSpace) {
    TreeWalk walk{use, limits.maxDepth, limits.maxNodes, {}, 1, false};
    walk.lines.push_back("Application \"" + name + "\"");
    // Roots that carry a title are passed over here; the menu bar is fetched by its own attribute
    // below and comes last.
    for (const auto &root : axSearchRoots(use, pid, true, true, offSpace))
        if (!root.title) walk.element(root.el, 1);
    if (auto *ax = use.ax)
        if (auto bar = use.reader().element(ax->application(pid), axattr::MenuBar))
            walk.element(*bar, 1);

    // Checked before the lines are joined, so a pause at this point yields an error and not a
    // partial tree.
    if (auto paused = use.pauseReason()) {
        const std::string reason = *paused;
        return ToolResult::error(pausedAbortText(reason));
    }
    if (walk.leftOut)
        walk.lines.push_back("… (gekürzt nach " + std::to_string(limits.maxNodes) + " Elementen)");
    std::string text;
    for (std::size_t i = 0; i < walk.lines.size(); ++i) {
        if (i) text += '\n';
        text += walk.lines[i];
    }
    return ToolResult::text(std::move(text));
}

boost::asio::awaitable<ToolResult> walkOffMain(Context &ctx, std::int32_t pid, std::string name,
                                               ReadUILimits limits, bool offSpace) {
    // The services are taken from the context while the closure is being made, on the caller's
    // thread and before the job starts. The job owns its copies, the name included.
    return platform::offMain(ctx.jobs(), [use = ReadServices::of(ctx), pid, name = std::move(name),
                                          limits, offSpace] {
        return walkApp(use, pid, name, limits, offSpace);
    });
}

} // namespace

ReadUILimits ReadUILimits::from(const Args &args) {
    ReadUILimits l;
    // Values out of range are moved to the nearest bound, not refused: a max_depth of 50 becomes
    // 30, and a max_nodes of 5 in the next line becomes 10.
    l.maxDepth = clampedInt(args, "max_depth", 12, 1, 30);
    l.maxNodes = clampedInt(args, "max_nodes", 400, 10, 2000);
    return l;
}

boost::asio::awaitable<ToolResult> readUI(Tools &tools, const Args &args) {
    auto looked = lookedAtApp(tools.context(), args);
    if (!looked) co_return ToolResult::error(looked.error());
    const platform::RunningApp app = std::move(looked).value();

    // Everything that depends on the arguments or the context is worked out before the wait, so
    // the worker needs neither.
    const ReadUILimits limits = ReadUILimits::from(args);
    std::string name = nameInText(app, {.fallback = argString(args, "app").value_or("")});
    const bool offSpace = offSpaceAllowed(tools.context(), app, CallArgs::of(args).allowedApps());
    co_return co_await walkOffMain(tools.context(), app.pid, std::move(name), limits, offSpace);
}

void registerReadUITools(Tools &tools) {
    tools.table().add({.name = "read_ui",
                       .helloPlace = 3,
                       .foreground = [](Tools &t, const Args &a) { return readUI(t, a); }});
}

} // namespace tarn::helper
