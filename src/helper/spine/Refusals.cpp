/*
 * Decides whether a tool may act on a target and answers with the refusal text, or with nothing
 * when it may. targetRefusal looks at the element's own window first, then at the given titles,
 * and hands over to consoleRefusal only when neither refuses. That one gathers the element, its
 * window and up to two window titles for DevTools::targetsConsole, which walks the accessibility
 * tree through ConsoleProbeNode. The engine, found beforehand from the app's bundle, selects the
 * Gecko rules.
 */
#include "helper/spine/Refusals.h"

#include "core/Log.h"
#include "core/UnicodeText.h"
#include "helper/spine/BundleInfo.h"
#include "helper/spine/Context.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"

namespace tarn::helper {

using core::DevTools;

std::string ConsoleProbeNode::role() const {
    return read.string(el, platform::axattr::Role).value_or("");
}

std::optional<std::string> ConsoleProbeNode::url() const {
    // URLs and strings both come through as text here.
    return read.string(el, platform::axattr::URL);
}

std::optional<ConsoleProbeNode> ConsoleProbeNode::parent() const {
    if (auto p = read.element(el, platform::axattr::Parent)) return ConsoleProbeNode{read, *p};
    return std::nullopt;
}

std::vector<ConsoleProbeNode> ConsoleProbeNode::children() const {
    std::vector<ConsoleProbeNode> out;
    for (const auto &c : read.children(el))
        out.push_back(ConsoleProbeNode{read, c});
    return out;
}

DevTools::Engine devToolsEngine(Context &ctx, const std::optional<platform::RunningApp> &app) {
    if (!app || !app->bundlePath) return DevTools::Engine::unknown;
    BundleInfo::Facts facts = BundleInfo::of(ctx, *app->bundlePath);
    return DevTools::engine(facts.frameworks, facts.infoKeys,
                            BundleInfo::executables(ctx, *app->bundlePath));
}

std::optional<std::string>
consoleRefusal(const platform::Platform &desk, const platform::RunningApp &app,
               const std::optional<Element> &element, const std::optional<platform::Point> &at,
               const std::optional<std::vector<core::ScreenWindow>> &windows, DevTools::Engine eng,
               const WindowListing *listing) {
    const bool gecko = DevTools::geckoRules(eng);
    const AXWith read{desk.ax};

    // Without an element, or when it yields no window, the app's focused window stands in, then
    // its main one. If there is none either, axWindow stays empty and only the window listing can
    // supply a title.
    std::optional<Element> axWindow;
    if (element) axWindow = read.window(*element);
    if (!axWindow) {
        if (auto *a = desk.ax) {
            Element appEl = a->application(app.pid);
            axWindow = read.element(appEl, platform::axattr::FocusedWindow);
            if (!axWindow) axWindow = read.element(appEl, platform::axattr::MainWindow);
        }
    }

    // The title the window server lists for the app's window there: its first ordinary,
    // visible one (at the point, when there is one).
    std::optional<std::string> screenTitle;
    auto matches = [&](std::int32_t pid, std::int64_t layer, double alpha, const core::Rect &frame) {
        return pid == app.pid && layer == 0 && alpha > 0 &&
               (!at || frame.contains(core::Point{at->x, at->y}));
    };
    // Windows passed in win over the listing; the screen is read afresh only when the caller gave
    // neither.
    if (windows || !listing) {
        const std::vector<core::ScreenWindow> listed =
            windows ? *windows : WindowList::screenWindows(desk);
        for (const auto &w : listed)
            if (matches(w.pid, w.layer, w.alpha, w.frame)) {
                // The first match ends the search whatever its title is, so a window further down
                // the list never lends its own.
                screenTitle = w.title;
                break;
            }
    } else {
        // Read in the step's listing itself, without a copy of every window's texts.
        bool found = false;
        listing->eachOf(app.pid, true, [&](const platform::WindowInfo &e) {
            // The callback returns nothing that could end the walk, so `found` turns the later
            // windows away and the first match wins, as in the loop above. An entry without owner
            // or bounds cannot be matched; a missing layer counts as 0 and a missing alpha as
            // opaque.
            if (found || !e.ownerPid || !e.bounds) return;
            if (!matches(*e.ownerPid, static_cast<int>(e.layer.value_or(0)), e.alpha.value_or(1.0),
                         toCore(*e.bounds)))
                return;
            screenTitle = e.name;
            found = true;
        });
    }

    std::optional<ConsoleProbeNode> node;
    if (element) node = ConsoleProbeNode{read, *element};
    std::optional<ConsoleProbeNode> windowNode;
    // For a native engine the window's tree is not offered, which leaves the element and the
    // titles to decide.
    if (axWindow && eng != DevTools::Engine::native) windowNode = ConsoleProbeNode{read, *axWindow};
    std::vector<std::optional<std::string>> titles{
        axWindow ? read.string(*axWindow, platform::axattr::Title) : std::nullopt, screenTitle};

    if (!DevTools::targetsConsole(node, windowNode, titles, gecko, 200)) return std::nullopt;
    std::string line = app.localizedName.value_or("?") + ": Ziel liegt in den Entwicklerwerkzeugen";
    if (gecko) line += " bzw. about:config/about:debugging";
    line += " — abgelehnt";
    core::helperLog("konsole", line);
    return DevTools::consoleRefusal(app.localizedName.value_or("der App"), gecko);
}

std::optional<std::string> targetRefusal(const platform::Platform &desk,
                                         const std::optional<platform::RunningApp> &app,
                                         const std::optional<Element> &element,
                                         const std::optional<platform::Point> &at,
                                         const std::vector<std::string> &titles,
                                         DevTools::Engine eng, const WindowListing *listing) {
    // Stands before the test for an app, so it holds even when the target's app is unknown.
    if (element) {
        const AXWith read{desk.ax};
        if (auto window = read.window(*element); window && isTarnTitled(read, *window))
            return "Dort ist Tarnd zu sehen — Tarnd selbst bedient kein Agent.";
    }
    const bool gecko = DevTools::geckoRules(eng);
    for (const auto &title : titles) {
        if (!DevTools::isTitle(title, gecko)) continue;
        // Only the first title is ever quoted, whichever one matched.
        std::string quoted = titles.front();
        // Line breaks become spaces so that the quoted title stays on one line.
        for (char &ch : quoted)
            if (ch == '\n') ch = ' ';
        // Counted in graphemes, so no visible character is cut apart: a title of 40 stays whole,
        // one of 41 becomes its first 39 and the ellipsis.
        if (core::graphemeCount(quoted) >= 41) quoted = core::graphemePrefix(quoted, 39) + "…";
        return DevTools::refusal("„" + quoted + "“");
    }
    if (!app) return std::nullopt;
    // No windows are passed, so the step's listing is used when there is one.
    return consoleRefusal(desk, *app, element, at, std::nullopt, eng, listing);
}

} // namespace tarn::helper
