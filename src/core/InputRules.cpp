/*
 * Answers questions about sending input to an app: which path and route to take, whether a text
 * may be typed, and whether the app is a browser or a messenger. The answers come from what the
 * caller passes in and from fixed lists, each built on first use and then shared by reference for
 * the rest of the process. The messenger question has two halves: one function recognises known
 * identifiers, the other builds on it and asks for more evidence before ruling a messenger out. An
 * app can therefore fail both, and the caller has to treat that as undecided.
 */
#include "core/InputRules.h"

#include "core/AppLists.h"
#include "core/UnicodeText.h"

namespace tarn::core {

const StringSet &InputRules::fieldRoles() {
    // A password field is a field too, so that every rule that finds one can refuse it.
    static const std::string_view entries[] = {"AXTextField", "AXTextArea", "AXComboBox",
                                               "AXSearchField", "AXSecureTextField"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

const StringSet &InputRules::containerRoles() {
    static const std::string_view entries[] = {"AXWebArea",     "AXScrollArea", "AXWindow",
                                               "AXApplication", "AXSplitGroup", "AXLayoutArea"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

const StringSet &InputRules::selectableRoles() {
    static const std::string_view entries[] = {"AXRow", "AXCell", "AXOutlineRow"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

// Entries keep their usual spelling, but isMessaging() compares through the lower-cased copy
// below. A direct lookup with an identifier in other case can miss.
const StringSet &InputRules::messagingBundles() {
    static const std::string_view entries[] = {"com.apple.mail",
                                               "com.apple.MobileSMS",
                                               "net.whatsapp.WhatsApp",
                                               "desktop.WhatsApp",
                                               "com.tinyspeck.slackmacgap",
                                               "ru.keepcoder.Telegram",
                                               "org.telegram.desktop",
                                               "org.whispersystems.signal-desktop",
                                               "com.microsoft.teams2",
                                               "com.microsoft.teams",
                                               "com.hnc.Discord",
                                               "com.microsoft.Outlook",
                                               "com.readdle.smartemail-Mac",
                                               "it.bloop.airmail2",
                                               "ch.threema.threema-desktop",
                                               "com.facebook.archon.developerID",
                                               "com.gather.GatherV2",
                                               "com.gather.Gather",
                                               "org.mozilla.thunderbird",
                                               "com.readdle.SparkDesktop",
                                               "com.mimestream.Mimestream",
                                               "us.zoom.xos",
                                               "Cisco-Systems.Spark",
                                               "jp.naver.line.mac",
                                               "com.tencent.xinWeChat",
                                               "com.viber.osx",
                                               "im.riot.app",
                                               "com.wearezeta.zclient.mac",
                                               "Mattermost.Desktop",
                                               "com.skype.skype",
                                               "ch.protonmail.desktop",
                                               "com.automattic.beeper.desktop",
                                               "com.superhuman.electron",
                                               "com.apple.FaceTime"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

// Searched for as parts of lower-cased text, so entries must be lower case and may be stems:
// "messag" finds "message" and "messaging" but not "messenger", which has its own entry. A word
// that is too broad only makes surelyNotMessaging() answer false more often.
const StringSet &InputRules::messagingWords() {
    static const std::string_view entries[] = {
        "mail",     "chat",    "messenger", "messag",     "slack",   "teams",
        "zoom",     "discord", "telegram",  "whatsapp",   "signal",  "skype",
        "wechat",   "viber",   "threema",   "mattermost", "outlook", "thunderbird",
        "facetime", "webex",   "beeper",    "imessage",   "sms"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

// Compared with the lower-cased category, so an entry with a capital letter would never match.
const StringSet &InputRules::messagingCategories() {
    static const std::string_view entries[] = {"public.app-category.social-networking"};
    static const StringSet set = makeStringSet(entries);
    return set;
}

namespace {

// The messaging identifiers and web-app prefixes, lower-cased once.
const StringSet &lowerMessagingBundles() {
    static const StringSet set = [] {
        StringSet s;
        s.reserve(InputRules::messagingBundles().size());
        for (const std::string &b : InputRules::messagingBundles())
            s.insert(lowercased(b));
        return s;
    }();
    return set;
}

// The loop runs to the fixed size of 4, so a fifth entry in webAppPrefixes would not be copied
// until that size is raised too.
const std::array<std::string, 4> &lowerWebAppPrefixes() {
    static const std::array<std::string, 4> prefixes = [] {
        std::array<std::string, 4> p;
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = lowercased(InputRules::webAppPrefixes[i]);
        return p;
    }();
    return prefixes;
}

} // namespace

InputPath InputRules::path(const std::optional<std::string> &mode, bool explicitOnly, bool finder,
                           bool visibleGranted) {
    // Without a mode, or with one that is not exactly "background", the two flags and the grant
    // have no influence.
    if (!mode || *mode != "background") return InputPath::legacy;
    if (visibleGranted) return InputPath::visible;
    // Finder is the exception that stays in the background: with explicitOnly set and nothing
    // granted, finder true gives background and finder false gives visible.
    if (explicitOnly && !finder) return InputPath::visible;
    return InputPath::background;
}

InputRoute InputRules::route(const std::vector<std::string> &frameworks,
                             const StringSet &infoKeys) {
    for (const std::string &name : frameworks) {
        // The engine name may stand anywhere in the entry, so the ending is checked first to keep
        // other files that merely carry the name from deciding the route. One matching framework
        // is enough.
        if (!std::string_view(name).ends_with(".framework")) continue;
        for (std::string_view engine : chromiumFrameworks)
            if (name.find(engine) != std::string::npos) return InputRoute::accessibility;
    }
    // The key catches apps whose framework list shows no engine. With an empty list and no key the
    // answer is events.
    return infoKeys.contains(chromiumAppShimKey) ? InputRoute::accessibility : InputRoute::events;
}

bool InputRules::isCEF(const std::vector<std::string> &frameworks) {
    // The whole name must match here, while route() is content with a part of it.
    for (const std::string &name : frameworks)
        if (name == "Chromium Embedded Framework.framework") return true;
    return false;
}

bool InputRules::isBrowser(const std::optional<std::string> &bundleId, const StringSet &infoKeys,
                           const StringSet &httpsHandlers) {
    // Without an identifier there is nothing to look up in the lists or among the handlers, so the
    // key alone decides.
    if (!bundleId || bundleId->empty()) return infoKeys.contains(chromiumAppShimKey);
    const std::string &id = *bundleId;
    if (BROWSER_BUNDLES.contains(id)) return true;
    for (std::string_view prefix : webAppPrefixes)
        if (std::string_view(id).starts_with(prefix)) return true;
    if (infoKeys.contains(chromiumAppShimKey)) return true;
    // Handlers are compared without regard to case: "com.Example.App" and "com.example.app" count
    // as the same app.
    const std::string lowerId = lowercased(id);
    for (const std::string &handler : httpsHandlers)
        if (lowercased(handler) == lowerId) return true;
    return false;
}

// Merges the state of the focused field with that of a remembered one. Secure on either side wins,
// then unreadable on either side, so a harmless reading of one field cannot hide a doubtful one of
// the other. An absent remembered state counts as unknown.
FieldState InputRules::strictest(FieldState focused, std::optional<FieldState> remembered) {
    const FieldState r = remembered.value_or(FieldState::unknown);
    if (focused == FieldState::secure || r == FieldState::secure) return FieldState::secure;
    if (focused == FieldState::unreadable || r == FieldState::unreadable)
        return FieldState::unreadable;
    // From here the focused state no longer counts: only a remembered other gives other, and
    // everything else, including nothing remembered, gives unknown.
    return r == FieldState::other ? FieldState::other : FieldState::unknown;
}

bool InputRules::fieldInBox(const Rect &box, const std::vector<Rect> &fields, Point point) {
    // The box stands in for a field only when it holds exactly one; with two the point would not
    // tell which is meant.
    if (fields.size() != 1) return false;
    if (!box.contains(point)) return false;
    const Rect &field = fields.front();
    const double fw = field.absWidth(), fh = field.absHeight();
    // Written as a negation so that NaN fails as well as zero; a plain "<= 0" test would let NaN
    // through.
    if (!(fw > 0) || !(fh > 0)) return false;
    // The box may be at most maxBoxToFieldArea times as large as the field. A field of 200 by 20
    // has an area of 4000, so a box of 300 by 40, area 12000, passes only if the factor is at
    // least 3. A NaN in the box size makes the comparison false and so refuses.
    return box.absWidth() * box.absHeight() <= fh * (fw * maxBoxToFieldArea);
}

std::optional<std::string> InputRules::backgroundTextProblem(std::string_view text) {
    // Tabs are checked first, so a text with both a tab and a line break gets the tab message. An
    // absent result means neither was found.
    if (text.find('\t') != std::string_view::npos) return std::string(tabRefusal);
    if (text.find_first_of("\n\r") != std::string_view::npos) return std::string(lineBreakRefusal);
    return std::nullopt;
}

std::optional<std::string> InputRules::textTooLong(std::string_view text) {
    // Counts UTF-8 bytes, not characters: "ä" takes two. A text of exactly the limit still passes.
    if (text.size() <= maxTypedBytes) return std::nullopt;
    return "Der Text ist zu lang für einen Aufruf (" + std::to_string(text.size()) +
           " Bytes) — type nimmt höchstens 1 MiB (1.048.576 Bytes UTF-8). Nichts getippt; teile "
           "den Text auf mehrere Aufrufe auf.";
}

bool InputRules::isMessaging(const std::optional<std::string> &bundleId) {
    if (!bundleId) return false;
    const std::string id = lowercased(*bundleId);
    if (id.empty()) return false;
    if (lowerMessagingBundles().contains(id)) return true;
    // Any identifier with one of these prefixes counts as messaging, whichever site the web app
    // shows, since the prefix does not tell.
    for (const std::string &prefix : lowerWebAppPrefixes())
        if (std::string_view(id).starts_with(prefix)) return true;
    return false;
}

// True only when every check finds nothing that points to a messenger; false means "cannot be
// ruled out", not "is one". Missing evidence about the app itself, unreadable data or no
// identifier, therefore gives false.
bool InputRules::surelyNotMessaging(const std::optional<std::string> &bundleId,
                                    const std::vector<std::string> &names,
                                    const std::optional<std::string> &category, bool readable) {
    if (!readable || !bundleId || bundleId->empty()) return false;
    if (isMessaging(bundleId)) return false;
    // A missing category does not count against the app; the word search still follows.
    if (category && messagingCategories().contains(lowercased(*category))) return false;
    auto betrays = [](const std::string &entry) {
        const std::string lower = lowercased(entry);
        for (const std::string &word : messagingWords())
            if (lower.find(word) != std::string::npos) return true;
        return false;
    };
    // The identifier and each name are searched. "org.example.notes" with the name "Notes" comes
    // out true; with the further name "Team Chat" the word "chat" turns it false. An empty list of
    // names leaves the decision to the identifier.
    if (betrays(*bundleId)) return false;
    for (const std::string &name : names)
        if (betrays(name)) return false;
    return true;
}

} // namespace tarn::core
