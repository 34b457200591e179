// The three ways text reaches a field of an app behind the user's: the value rewritten, a paste
// with the app briefly in front, and the text at the caret or as keys posted to the process.
// Every case reads the desktop back: the field, the user's field, the clipboard, the front app.

#include "BgDesk.h"

#include "core/UnicodeText.h"
#include "helper/background/TextRoutes.h"
#include "helper/presence/ClipboardSwap.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using helper::TextRoutes;
using nlohmann::json;

namespace text_routes_test {

// The user works in Notizen; Formular, Zäh and Träge lie behind it, Terminal too. The user's
// clipboard holds a formatted text and a second item.
const std::string kScene = whileUserTypes(R"(
  "pointer": [300, 300],
  "pasteboard": [
    {"public.utf8-plain-text": "Einkaufsliste", "public.html": "<b>Einkaufsliste</b>"},
    {"public.utf8-plain-text": "zweites Stück"}],)",
                                          R"(
    {"pid": 30, "name": "Formular", "path": "/Applications/Formular.app", "windows": [
      {"id": 300, "frame": [620, 40, 600, 700], "ax": {"title": "Anmeldung", "children": [
        {"id": "plain", "role": "AXTextField", "value": "Hallo ", "selectedRange": [6, 0],
         "focused": true, "frame": [640, 60, 400, 24]},
        {"id": "sel", "role": "AXTextField", "value": "Hallo Welt", "selectedRange": [6, 4],
         "frame": [640, 100, 400, 24]},
        {"id": "beyond", "role": "AXTextField", "value": "abc", "selectedRange": [10, 0],
         "frame": [640, 140, 400, 24]},
        {"id": "shouty", "role": "AXTextField", "value": "", "frame": [640, 180, 400, 24],
         "writes": {"AXValue": {"format": "upper"}}},
        {"id": "stubborn", "role": "AXTextField", "value": "alt", "frame": [640, 220, 400, 24],
         "writes": {"AXValue": {"ignore": true}, "AXSelectedText": {"ignore": true}}},
        {"id": "digits", "role": "AXTextField", "value": "", "frame": [640, 260, 400, 24],
         "writes": {"AXSelectedText": {"format": "digits"}}},
        {"id": "rich", "role": "AXTextArea", "value": "", "frame": [640, 300, 400, 100],
         "children": [{"role": "AXStaticText", "value": ""}]},
        {"id": "count", "role": "AXTextField", "value": 5, "frame": [640, 420, 400, 24]},
        {"id": "nowrite", "role": "AXTextField", "value": "", "frame": [640, 460, 400, 24],
         "writeErrors": {"AXValue": -25200, "AXSelectedText": -25205}},
        {"id": "keysonly", "role": "AXTextField", "value": "", "frame": [640, 500, 400, 24],
         "settable": ["AXFocused", "AXSelectedTextRange", "AXValue"]},
        {"id": "nofocus", "role": "AXTextField", "value": "", "frame": [640, 540, 400, 24],
         "writeErrors": {"AXFocused": -25200, "AXValue": -25200}},
        {"id": "pw", "role": "AXTextField", "subrole": "AXSecureTextField", "value": "",
         "frame": [640, 580, 400, 24]}]}}]},
    {"pid": 31, "name": "Zäh", "path": "/Applications/Zaeh.app",
     "behaviour": {"pasteDelayMs": 300}, "windows": [
      {"id": 310, "frame": [620, 760, 400, 100], "ax": {"title": "Zäh", "children": [
        {"id": "slow", "role": "AXTextArea", "value": "Hallo", "focused": true,
         "frame": [630, 770, 380, 80], "children": [{"role": "AXStaticText", "value": ""}]}]}}]},
    {"pid": 32, "name": "Träge", "path": "/Applications/Traege.app",
     "behaviour": {"pasteDelayMs": 2000}, "windows": [
      {"id": 320, "frame": [1040, 760, 400, 100], "ax": {"title": "Träge", "children": [
        {"id": "late", "role": "AXTextArea", "value": "", "focused": true,
         "frame": [1050, 770, 380, 80], "children": [{"role": "AXStaticText", "value": ""}]}]}}]},
    {"pid": 33, "name": "Lahm", "path": "/Applications/Lahm.app",
     "behaviour": {"pasteDelayMs": 2800}, "windows": [
      {"id": 330, "frame": [1040, 900, 400, 60], "ax": {"title": "Lahm", "children": [
        {"id": "later", "role": "AXTextArea", "value": "", "focused": true,
         "frame": [1050, 910, 380, 40], "children": [{"role": "AXStaticText", "value": ""}]}]}}]},
    {"pid": 23, "name": "Terminal", "bundleId": "com.apple.Terminal",
     "path": "/System/Applications/Utilities/Terminal.app", "windows": [
      {"id": 230, "frame": [0, 460, 600, 300], "ax": {"title": "zsh", "children": [
        {"id": "shell", "role": "AXTextArea", "value": "", "focused": true,
         "children": [{"role": "AXStaticText", "value": ""}], "frame": [10, 480, 580, 260]}]}}]})");

// Tail of the answer when the read-back does not show the expected text. The value route and the
// caret route share it, and its leading space lets it follow "Zeichen in Formular" directly.
constexpr const char *kUnconfirmed = " — nicht bestätigt, bitte nachsehen (nicht wiederholen).";

// Drives the three text routes against the scene above. The members depend on their order: d must
// exist first, because usersClipboard and user are snapshots taken from it before a test acts.
// GoogleTest builds a new fixture for each test, so no clipboard, focus or log carries over from
// one test to the next.
struct Routes : ::testing::Test {
    OperateDesk d{kScene};
    std::vector<platform::PasteboardItem> usersClipboard = d.s.sim->pasteboard().items();
    UserSide user = userSide(d.s, "mine");

    helper::Context &ctx() { return d.s.tools->context(); }
    // The result is dereferenced without a check, so pid must belong to an app in the scene.
    platform::RunningApp app(std::int32_t pid) { return *d.s.sim->workspace().application(pid); }
    platform::Element el(const char *id) { return d.s.sim->element(id); }
    // Throws if the field holds something other than a string. "count" starts as the number 5, so
    // it can be read this way only after a paste has turned it into text.
    std::string value(const char *id) { return d.value(id).get<std::string>(); }

    // Runs the value route to its end in virtual time, including any paste it falls back to. The
    // mark is moved first, so that posts() and writesOf() afterwards see this step alone. The
    // ActCheck is taken anew for each call.
    helper::ToolResult typeAX(const std::string &text, const char *field, std::int32_t pid = 30) {
        d.mark = d.s.sim->log().size();
        return runAwaitable(d.s, TextRoutes::typeAX(ctx(), text, el(field), app(pid), nullptr,
                                                    helper::ActCheck::now(ctx(), app(pid))));
    }
    // The same for the caret and key route, always into Formular (pid 30).
    helper::ToolResult native(const std::string &text, const char *field) {
        d.mark = d.s.sim->log().size();
        return runAwaitable(d.s, TextRoutes::typeNative(ctx(), text, el(field), app(30),
                                                        helper::ActCheck::now(ctx(), app(30))));
    }
    // Only writes since the last mark count, so a test that loops over fields gets a fresh count
    // for each step.
    std::vector<json> writesOf(const char *id, const char *attr) const {
        std::vector<json> out;
        for (const auto &w : d.since("write"))
            if (w.value("element", "") == id && w.value("attribute", "") == attr) out.push_back(w);
        return out;
    }
    // How often the user's own items were written back over the whole run.
    int restores() const {
        // A restore is recognised by its size: the user's clipboard in this scene holds two items.
        // It reads the whole log, not just the part since the mark, so the numbers add up over a
        // test. Giving the scene another number of clipboard items means changing the 2 here.
        int n = 0;
        for (const auto &e : d.s.sim->log())
            if (e.value("kind", "") == "pasteboard" && e.value("items", 0) == 2) ++n;
        return n;
    }
    // The user's side is as it was: front app, pointer and the focus in the user's field.
    void expectUserUntouched() {
        EXPECT_EQ(userSide(d.s, "mine"), user);
        EXPECT_EQ(value("mine"), "Mein Text");
    }
};

// Covers a selection that is replaced, a caret past the end, and writes that the app alters or
// drops. "sel" has four units selected from 6, so "Erde" takes the place of "Welt". "beyond" has
// its caret at 10 in a value of three characters, and the text is appended instead of failing.
TEST_F(Routes, TheValueRouteReplacesTheSelectionOrAppendsAndReadsItsWorkBack) {
    struct Case {
        const char *field;
        std::string text;
        std::string value;     // the field afterwards
        std::string answer;    // the text after "Getippt: "
        // Checked from both sides: the step must take at least this long and less than 0.2 s more.
        // A confirmed write therefore has to return almost at once, and an unconfirmed one has to
        // keep looking for a full second.
        double atLeastSeconds; // how long the confirmation may take
    };
    // Counts as 8 characters as a user sees them, but 12 UTF-16 units: the emoji with its skin
    // tone takes four and the accented e two. The answer reports the 8, while the caret below must
    // stand at 6 + 12 = 18.
    const std::string emoji = "Welt 👋🏽 e\u0301"; // a modified emoji and a combining accent
    const Case cases[] = {
        {"plain", emoji, "Hallo " + emoji,
         "8 Zeichen in Formular — im Hintergrund (Bedienungshilfen).", 0},
        {"sel", "Erde", "Hallo Erde", "4 Zeichen in Formular — im Hintergrund (Bedienungshilfen).",
         0},
        {"beyond", "d", "abcd", "1 Zeichen in Formular — im Hintergrund (Bedienungshilfen).", 0},
        // The app reshapes or drops the write: said, not done, and written only once.
        {"shouty", "hallo", "HALLO", std::string("5 Zeichen in Formular") + kUnconfirmed, 1.0},
        {"stubborn", "neu", "alt", std::string("3 Zeichen in Formular") + kUnconfirmed, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        // Virtual time of the simulated scheduler, so the bounds below do not depend on how fast
        // the machine is.
        const double start = d.s.sched.now();
        const auto r = typeAX(c.text, c.field);
        EXPECT_FALSE(r.isError);
        EXPECT_EQ(r.firstText(), "Getippt: " + c.answer);
        EXPECT_EQ(value(c.field), c.value);
        EXPECT_EQ(writesOf(c.field, "AXValue").size(), 1u) << "written once, never repeated";
        EXPECT_GE(d.s.sched.now() - start, c.atLeastSeconds);
        EXPECT_LT(d.s.sched.now() - start, c.atLeastSeconds + 0.2);
    }
    // The caret stands behind the text (in UTF-16 units).
    EXPECT_EQ(d.s.sim->attribute("plain", "selectedRange"),
              json::array({core::utf16Length("Hallo " + emoji), 0}));
    expectUserUntouched();
    EXPECT_EQ(d.s.sim->pasteboard().items(), usersClipboard);
}

// The value route decides by itself that it must not write and goes on to the paste, so these
// cases call typeAX and not paste. The fallback is visible to the user, which is why the answer
// has to mention it.
TEST_F(Routes, FieldsTheValueRouteMustNotRewriteArePastedInstead) {
    // Children, a value that is no string, a write the field refuses.
    for (const char *field : {"rich", "count", "nowrite"}) {
        SCOPED_TRACE(field);
        const auto r = typeAX("Grüße", field);
        EXPECT_FALSE(r.isError) << r.firstText();
        EXPECT_EQ(r.firstText(), "Eingefügt: 5 Zeichen in Formular.");
        // The first item is the result, the second the note that the app was briefly in front. The
        // size is asserted because the next line indexes the second item.
        ASSERT_EQ(r.content.size(), 2u);
        EXPECT_EQ(r.content[1]["text"], "Kurz im Vordergrund: Einfügen (⌘V) in Formular — danach "
                                        "Notizen zurück");
        EXPECT_EQ(value(field), "Grüße");
        EXPECT_EQ(writesOf(field, "AXValue").size(), 0u) << "the value route wrote nothing";
        // Checked inside the loop: the user's items must be back when the step returns, not only
        // at the end of the test.
        EXPECT_EQ(d.s.sim->pasteboard().items(), usersClipboard);
        expectUserUntouched();
    }
    EXPECT_EQ(restores(), 3) << "one restore per paste";
}

// Finding "Hallo" in the field proves nothing here, as it was there before the paste. A route that
// took it as confirmation would give the clipboard back before the app reads it at 300 ms, and the
// user's text would land in the field. Only the change to "HalloHallo" may count.
TEST_F(Routes, APasteIntoAFieldThatHeldTheTextWaitsForTheAppAndNeverPastesTheUsersClipboard) {
    // Zäh's field already holds "Hallo" and reads ⌘V only 300 ms later.
    const auto r = typeAX("Hallo", "slow", 31);
    EXPECT_EQ(r.firstText(), "Eingefügt: 5 Zeichen in Zäh.");
    EXPECT_EQ(value("slow"), "HalloHallo");
    // Leaves ample time for a second or late read to show up before the field is compared again.
    d.s.sched.runFor(5);
    EXPECT_EQ(value("slow"), "HalloHallo") << "the user's clipboard never arrives";
    EXPECT_EQ(d.s.sim->pasteboard().items(), usersClipboard);
    EXPECT_EQ(restores(), 1);
    expectUserUntouched();
}

// An unconfirmed paste may still be read later, so the lent text is taken off the clipboard before
// the answer and the user's items stay away for another 3 s. Whatever the app reads in that time
// is empty.
TEST_F(Routes, AnUnconfirmedPasteEmptiesTheClipboardAndGivesTheUsersItemsBackOnceAlsoForTwo) {
    // Träge reads ⌘V only after 2 s: past the 1.5 s of reads.
    auto r = typeAX("Erster", "late", 32);
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(r.firstText(), "Eingefügt (nicht bestätigt): 6 Zeichen in Träge — bitte nachsehen, "
                             "nicht wiederholen.");
    EXPECT_TRUE(d.s.sim->pasteboard().items().empty()) << "the lent text is gone already";
    // The answer came after about 1.5 s, so this passes the 2 s mark at which Träge reads, while
    // the user's items are still held back.
    d.s.sched.runFor(1.0);
    EXPECT_EQ(value("late"), "") << "the late paste finds an empty clipboard";

    // A second paste within the 3 s: a confirmed one into Formular.
    r = typeAX("Zweiter", "rich");
    EXPECT_EQ(r.firstText(), "Eingefügt: 7 Zeichen in Formular.");
    EXPECT_EQ(value("rich"), "Zweiter");
    // The second paste began with an empty clipboard. It must still end with the user's items
    // there, not with the emptiness it found.
    EXPECT_EQ(d.s.sim->pasteboard().items(), usersClipboard);

    // And one more unconfirmed one, then everything settles.
    r = typeAX("Dritter", "late", 32);
    EXPECT_EQ(r.firstText(), "Eingefügt (nicht bestätigt): 7 Zeichen in Träge — bitte nachsehen, "
                             "nicht wiederholen.");
    // Long enough for both the late read at 2 s and the delayed restore of the third paste.
    d.s.sched.runFor(10);
    EXPECT_EQ(value("late"), "") << "never the user's clipboard, never a text twice";
    EXPECT_EQ(d.s.sim->pasteboard().items(), usersClipboard);
    EXPECT_EQ(restores(), 3) << "once per paste that lent the user's items";
    expectUserUntouched();
}

// Timeline: the reads give up at about 1.5 s, Lahm reads at 2.8 s, and the user's items return at
// about 4.5 s. Had the second paste started at once, the clipboard could have held "Zweiter" or
// the user's items at 2.8 s, and Lahm would have pasted them into its field.
TEST_F(Routes, ANextPasteWaitsUntilAnEarlierPastesLateReadCanFindNothingOfItsOrTheUsers) {
    // Lahm reads ⌘V 2.8 s after the keys: unconfirmed, and still reading after the next paste
    // began.
    const double start = d.s.sched.now();
    auto r = typeAX("Erster", "later", 33);
    EXPECT_EQ(r.firstText(), "Eingefügt (nicht bestätigt): 6 Zeichen in Lahm — bitte nachsehen, "
                             "nicht wiederholen.");
    EXPECT_TRUE(d.s.sim->pasteboard().items().empty());
    r = typeAX("Zweiter", "rich");
    EXPECT_EQ(r.firstText(), "Eingefügt: 7 Zeichen in Formular.");
    EXPECT_EQ(value("rich"), "Zweiter");
    EXPECT_EQ(value("later"), "") << "Lahm read an empty clipboard: neither text nor the user's";
    // Stays at -1 if no key reached Formular, which then fails the bound below as well. Otherwise
    // it holds the time of the first one.
    double keysAt = -1;
    for (const auto &p : d.posts())
        if (p.value("pid", 0) == 30 && keysAt < 0) keysAt = p.value("t", -1.0);
    // 4.5 s is the 1.5 s of reads plus the 3 s for which the clipboard stays empty.
    EXPECT_GE(keysAt - start, 4.5) << "⌘V into Formular only after Lahm's clipboard time";
    EXPECT_EQ(d.s.sim->pasteboard().items(), usersClipboard);
    d.s.sched.runFor(10);
    EXPECT_EQ(value("later"), "");
    EXPECT_EQ(d.s.sim->pasteboard().items(), usersClipboard);
    EXPECT_EQ(restores(), 2);
    expectUserUntouched();
}

// The refusal has to be noticed before ⌘V is sent; otherwise the app would paste what the user has
// on the clipboard. The unchanged changeCount shows that the route did not clear it first either.
TEST_F(Routes, AClipboardThatTakesNoWriteKeepsTheUsersItemsAndSaysSo) {
    ASSERT_FALSE(d.s.sim->apply(json::parse(R"({"pasteboardRefusesWrites": true})")));
    const auto count = d.s.sim->pasteboard().changeCount();
    const auto r = typeAX("Grüße", "rich");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Die Zwischenablage nimmt gerade nichts an — nichts eingefügt; was "
                             "dein Mensch dort hat, ist unverändert.");
    EXPECT_EQ(d.s.sim->pasteboard().items(), usersClipboard);
    EXPECT_EQ(d.s.sim->pasteboard().changeCount(), count) << "not even emptied";
    EXPECT_EQ(value("rich"), "");
    // Other posted events would be allowed here; only one with the Command flag would mean a
    // paste.
    for (const auto &p : d.posts())
        EXPECT_NE(p.value("flags", 0), platform::evflag::Command) << p;
    // Gives the front time to return to the user's app before the user's side is compared.
    d.s.sched.runFor(1);
    expectUserUntouched();
}

// Two refusals with different timing: the terminal is turned down because of the app itself,
// before the clipboard or the front changes. The password field is found by looking at where the
// focus really is, not at the field that was asked for.
TEST_F(Routes, APasteIsRefusedIntoATerminalAndWhereTheFocusIsAPasswordField) {
    const auto count = d.s.sim->pasteboard().changeCount();
    auto r = typeAX("ls", "shell", 23);
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Ins Terminal fügt Tarnd nie ein.");
    EXPECT_EQ(d.s.sim->pasteboard().changeCount(), count) << "the clipboard was not touched";
    EXPECT_EQ(d.s.sim->frontPid(), 21);

    // The field refuses the focus, which stays on the password field.
    ASSERT_FALSE(d.s.sim->apply(json::parse(R"({"apps": [{"pid": 30, "focused": "pw"}]})")));
    // "nofocus" refuses the value as well as the focus. The first refusal leads to the paste, the
    // second leaves "pw" focused, and ⌘V would go there.
    r = typeAX("geheim", "nofocus");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(),
              "Der Fokus in Formular liegt auf einem Passwortfeld — Tarnd fügt dort nie ein.");
    EXPECT_EQ(value("pw"), "");
    EXPECT_EQ(value("nofocus"), "");
    EXPECT_EQ(d.s.sim->pasteboard().items(), usersClipboard);
    expectUserUntouched();
}

// This route sets the selected text at the caret and posts no keys as long as the field accepts
// that. The family of joined emoji and the a with its diaeresis each count as one character, which
// makes 8.
TEST_F(Routes, TheEventsRouteSetsTheTextAtTheCaretAndCountsItIn) {
    const std::string text =
        "Welt 👨‍👩‍👧 a\u0308"; // a family of joined emoji, a + diaeresis
    auto r = native(text, "plain");
    EXPECT_EQ(r.firstText(), "Getippt: 8 Zeichen in Formular — im Hintergrund (Bedienungshilfen, "
                             "an der Schreibmarke).");
    EXPECT_EQ(value("plain"), "Hallo " + text);
    EXPECT_TRUE(d.posts().empty());

    // Dropped or reshaped at the caret: not confirmed, after about 0.3 s, never typed twice.
    for (const char *field : {"stubborn", "digits"}) {
        SCOPED_TRACE(field);
        // For both fields the value must stay as it was: "stubborn" ignores the write, and
        // "digits" keeps nothing of "abc" because it contains no digit.
        const std::string before = value(field);
        const double start = d.s.sched.now();
        r = native("abc", field);
        EXPECT_FALSE(r.isError);
        EXPECT_EQ(r.firstText(), std::string("Getippt: 3 Zeichen in Formular") + kUnconfirmed);
        // Bounded on both sides, and shorter than the full second the value route waits.
        EXPECT_NEAR(d.s.sched.now() - start, 0.3, 0.05);
        EXPECT_EQ(value(field), before);
        EXPECT_EQ(writesOf(field, "AXSelectedText").size(), 1u) << "set once, not typed again";
        EXPECT_TRUE(d.posts().empty());
    }
    expectUserUntouched();
}

// Both fields rule out setting text at the caret: "nowrite" answers with an error, and "keysonly"
// does not list the attribute as settable. The text is 20 characters but 25 UTF-16 units, so it
// needs more than one chunk.
TEST_F(Routes, KeysGoToTheProcessInChunksThatNeverSplitACharacter) {
    // 15 letters, then an emoji of two units that would straddle the first 16.
    const std::string text = "abcdefghijklmno😀 e\u0301 🇩🇪";
    for (const char *field : {"nowrite", "keysonly"}) {
        SCOPED_TRACE(field);
        // Posted keys follow the focus of the process, not the element passed in, so the field has
        // to be focused first.
        ASSERT_FALSE(d.s.sim->apply(
            json::parse(std::string(R"({"apps": [{"pid": 30, "focused": ")") + field + "\"}]}")));
        const auto r = native(text, field);
        EXPECT_EQ(r.firstText(),
                  "Getippt: 20 Zeichen in Formular — Tasten direkt an die App, im Hintergrund.");
        EXPECT_EQ(value(field), text) << "every character arrived whole";
        const auto posts = d.posts();
        std::string joined;
        for (std::size_t i = 0; i < posts.size(); ++i) {
            EXPECT_EQ(posts[i]["route"], "pid");
            EXPECT_EQ(posts[i]["pid"], 30);
            EXPECT_EQ(posts[i]["flags"], 0);
            EXPECT_EQ(posts[i]["fields"]["42"], helper::helperEventMarker);
            const auto chunk = posts[i]["text"].get<std::string>();
            EXPECT_LE(core::utf16Length(chunk), TextRoutes::chunkUnits);
            // These bytes are U+FFFD in UTF-8, the replacement character that stands in for half
            // of a surrogate pair.
            EXPECT_EQ(chunk.find("\xEF\xBF\xBD"), std::string::npos) << "a split surrogate pair";
            // Each chunk is posted as a pair of events that both carry its text. Joining every
            // event would give the text twice.
            if (i % 2 == 0) joined += chunk;
        }
        EXPECT_EQ(joined, text);
        ASSERT_GE(posts.size(), 2u);
        // The first chunk stops at 15 units, one short of the limit, because the emoji would have
        // needed units 16 and 17.
        EXPECT_EQ(posts[0]["text"], "abcdefghijklmno");
    }
    expectUserUntouched();
}

// The first half passes "keysonly" while the focus is on "pw", so the check must follow the focus.
// The second half shows that a pause takes effect between chunks and that the answer counts what
// was already typed.
TEST_F(Routes, KeysStopAtAPasswordFieldAndAtAPauseSayingHowFarTheyCame) {
    ASSERT_FALSE(d.s.sim->apply(json::parse(R"({"apps": [{"pid": 30, "focused": "pw"}]})")));
    auto r = native("geheim", "keysonly");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(),
              "Der Fokus in Formular liegt auf einem Passwortfeld — Tarnd tippt dort nie.");
    EXPECT_TRUE(d.posts().empty());
    EXPECT_EQ(value("pw"), "");

    ASSERT_FALSE(d.s.sim->apply(json::parse(R"({"apps": [{"pid": 30, "focused": "keysonly"}]})")));
    const std::string text(40, 'x');
    // Scheduled before the call because native() runs the loop until the route is done. At 4 ms
    // the first chunk of 16 is out and the second is not; 40 letters would need three chunks (16,
    // 16 and 8).
    d.s.sched.after(0.004, [&] { ctx().control().pause("Test"); });
    r = native(text, "keysonly");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Abgebrochen nach 16 von 40 Zeichen — pausiert (Test).");
    // What arrived before the pause stays in the field, and the number in the answer has to match
    // it.
    EXPECT_EQ(value("keysonly"), std::string(16, 'x'));
    // One pair of events for the single chunk, so nothing was posted after the pause.
    EXPECT_EQ(d.posts().size(), 2u);
}

} // namespace text_routes_test
