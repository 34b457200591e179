// Text routes that must not type: a field whose value cannot be read, and a paste that would
// lose a user's clipboard too large to keep. And the caret route that the field refuses, which
// falls back to keys for the app's process. The field, the user's clipboard and the user's side
// are read back after each step.

#include "BgDesk.h"

#include "helper/background/TextRoutes.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using helper::TextRoutes;
using nlohmann::json;

namespace text_route_refusals_test {

const std::string kScene = whileUserTypes(R"(
  "pasteboard": [{"public.utf8-plain-text": "Einkaufsliste"}],)",
                                          R"(
    {"pid": 30, "name": "Formular", "path": "/Applications/Formular.app", "windows": [
      {"id": 300, "frame": [620, 40, 600, 400], "ax": {"title": "Anmeldung", "children": [
        {"id": "busy", "role": "AXTextField", "frame": [640, 60, 400, 24],
         "errors": {"AXValue": -25204}},
        {"id": "rich", "role": "AXTextArea", "value": "", "focused": true,
         "frame": [640, 100, 400, 100], "children": [{"role": "AXStaticText", "value": ""}]},
        {"id": "caretless", "role": "AXTextField", "value": "Hallo ", "selectedRange": [6, 0],
         "writeErrors": {"AXSelectedText": -25200}, "frame": [640, 220, 400, 24]}]}}]})");

struct Refused : ::testing::Test {
    OperateDesk d{kScene};
    UserSide user = userSide(d.s, "mine");

    helper::Context &ctx() { return d.s.tools->context(); }
    platform::RunningApp formular() { return *d.s.sim->workspace().application(30); }
    platform::Element el(const char *id) { return d.s.sim->element(id); }
    template <class T> T run(boost::asio::awaitable<T> work) {
        d.mark = d.s.sim->log().size();
        return runAwaitable(d.s, std::move(work));
    }
    void expectUserUntouched() {
        EXPECT_EQ(userSide(d.s, "mine"), user);
        EXPECT_EQ(d.value("mine"), "Mein Text");
    }
};

TEST_F(Refused, AFieldThatDoesNotAnswerGetsNothing) {
    auto r = run(TextRoutes::typeAX(ctx(), "Anna", el("busy"), formular(), nullptr,
                                    helper::ActCheck::now(ctx(), formular())));
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Formular antwortet nicht — nichts getippt.");
    EXPECT_TRUE(d.since("write").empty());
    EXPECT_TRUE(d.posts().empty());
    expectUserUntouched();
}

TEST_F(Refused, AClipboardTooLargeToKeepIsNeverLentForAPaste) {
    // 33 MiB on the user's clipboard.
    const std::string big(33u << 20, 'x');
    ASSERT_FALSE(d.s.sim->apply({{"pasteboard", {{{"public.utf8-plain-text", big}}}}}));
    const auto before = d.s.sim->pasteboard().items();
    auto r = run(TextRoutes::paste(ctx(), "Anna", el("rich"), formular(), nullptr));
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Die Zwischenablage deines Menschen ist zu groß zum Sichern (über "
                             "32 MiB) — nichts eingefügt.");
    EXPECT_TRUE(d.s.sim->pasteboard().items() == before) << "the user's clipboard stays as it was";
    EXPECT_TRUE(d.posts().empty()) << "no ⌘V";
    EXPECT_EQ(d.value("rich"), "");
    // Brought forward for the paste, the app gives the front back at once.
    d.s.sched.runFor(1);
    expectUserUntouched();
}

TEST_F(Refused, ACaretThatRefusesTheTextGetsItAsKeys) {
    // The step gave the field the focus first: posted keys go wherever the focus is.
    ASSERT_FALSE(d.s.sim->apply(json::parse(R"({"apps": [{"pid": 30, "focused": "caretless"}]})")));
    testing::internal::CaptureStderr();
    auto r = run(TextRoutes::typeNative(ctx(), "Welt", el("caretless"), formular(),
                                        helper::ActCheck::now(ctx(), formular())));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_NE(log.find("Formular: Einsetzen über Bedienungshilfen abgelehnt (-25200) — Tasten an "
                       "den Prozess"),
              std::string::npos)
        << log;
    const auto posts = d.posts();
    ASSERT_FALSE(posts.empty());
    for (const auto &p : posts) {
        EXPECT_EQ(p.value("route", ""), "pid") << p;
        EXPECT_EQ(p.value("pid", 0), 30) << p;
    }
    EXPECT_EQ(d.value("caretless"), "Hallo Welt");
    EXPECT_EQ(d.value("rich"), "");
    expectUserUntouched();
}

} // namespace text_route_refusals_test
