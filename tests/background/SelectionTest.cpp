// What a background step selects and what a delete would remove, read from the tree alone:
// the row made the only selected one, a row's name, the dialog's text, and the selection
// summary that delete cards show.

#include "BgDesk.h"

#include "helper/background/Selection.h"
#include "helper/operate/AppLink.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace selection_test {

const std::string kScene = R"({
  "apps": [
    {"pid": 40, "name": "Ablage", "bundleId": "com.example.files", "windows": [
      {"id": 400, "frame": [0, 40, 900, 600], "ax": {"id": "win", "title": "Ablage", "children": [
        {"id": "side", "role": "AXOutline", "identifier": "sidebar", "selection": "single",
         "children": [{"id": "s1", "role": "AXRow", "selected": true, "title": "Favoriten"}]},
        {"id": "single", "role": "AXTable", "selection": "single", "children": [
          {"id": "a1", "role": "AXRow", "selected": true, "children": [
            {"role": "AXStaticText", "value": "12:30", "frame": [300, 100, 60, 20]},
            {"role": "AXStaticText", "value": "Rechnung März", "frame": [20, 101, 200, 20]}]},
          {"id": "a2", "role": "AXRow", "children": [
            {"id": "a2.cell", "role": "AXCell", "children": [
              {"id": "a2.text", "role": "AXStaticText", "value": "Urlaub\nzweite Zeile",
               "frame": [20, 130, 200, 20]}]}]},
          {"id": "a3", "role": "AXRow", "children": [
            {"role": "AXTextField", "subrole": "AXSecureTextField", "value": "hunter2",
             "frame": [20, 160, 200, 20]}]}]},
        {"id": "multi", "role": "AXTable", "selection": "multiple", "children": [
          {"id": "m1", "role": "AXRow", "selected": true, "title": "Eins"},
          {"id": "m2", "role": "AXRow", "title": "Zwei"},
          {"id": "m3", "role": "AXRow", "title": "Drei"},
          {"id": "m4", "role": "AXRow", "title": "Vier"},
          {"id": "m5", "role": "AXRow", "title": "Fünf"}]},
        {"id": "plain", "role": "AXList", "selection": "single", "children": [
          {"id": "p1", "role": "AXStaticText", "value": "Apfel"},
          {"id": "p2", "role": "AXStaticText", "value": "Birne"}]},
        {"id": "field", "role": "AXTextField", "value": "erste Zeile\nzweite Zeile",
         "selectedRange": [18, 0]},
        {"id": "sheet", "role": "AXSheet", "children": [
          {"role": "AXStaticText", "value": "Wirklich löschen?"},
          {"role": "AXTextField", "subrole": "AXSecureTextField", "value": "hunter2"},
          {"role": "AXGroup", "children": [
            {"role": "AXStaticText", "value": "Das lässt sich nicht widerrufen."},
            {"id": "sheet.ok", "role": "AXButton", "title": "Löschen"}]}]}]}}]}
  ]
})";

struct Sel : ::testing::Test {
    Spine s{kScene};
    platform::Element el(const std::string &id) { return s.sim->element(id); }
    bool selected(const std::string &id) {
        auto v = ax().copyAttribute(el(id), "AXSelected");
        return v.boolean() && *v.boolean();
    }
    platform::Accessibility &ax() { return s.sim->accessibility(); }
    helper::Context &ctx() { return s.tools->context(); }
    std::optional<std::string> summary(const std::string &label) {
        return helper::Selection::summary(ax(), 40, label);
    }
    // The row selected on a segment worker, as a step selects it.
    std::optional<platform::Element> selectRow(std::optional<platform::Element> from) {
        return runAwaitable(s, helper::appMessages(ctx(), [from](const helper::AppLink &link) {
                                return helper::Selection::selectRow(*link.ax, from);
                            }));
    }
    void focus(const std::string &id) {
        ASSERT_FALSE(s.sim->apply({{"elements", {{id, {{"focused", true}}}}}}));
    }
};

TEST_F(Sel, SelectingARowFollowsTheListsSingleOrMultipleSelection) {
    // Single selection: the row around the clicked text becomes the only selected row.
    auto row = selectRow(el("a2.text"));
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, el("a2"));
    EXPECT_TRUE(selected("a2"));
    EXPECT_FALSE(selected("a1"));

    // Multiple selection keeps the first row: not reported as done, and said so in the log.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(selectRow(el("m2")));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("auswahl: Zeile ausgewählt, aber "
                                                            "nicht als einzige"),
              std::string::npos);
    EXPECT_TRUE(selected("m1"));

    // A list item without a row role is selected through the list's selected children.
    auto item = selectRow(el("p2"));
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, el("p2"));
    EXPECT_TRUE(selected("p2"));

    // Outside any list there is nothing to select.
    EXPECT_FALSE(selectRow(el("sheet.ok")));
    EXPECT_FALSE(selectRow(std::nullopt));
}

TEST_F(Sel, ARowIsNamedByItsTopLeftTextAndNeverByAPasswordField) {
    EXPECT_EQ(helper::Selection::rowText(ax(), el("a1")), "Rechnung März");
    EXPECT_EQ(helper::Selection::rowText(ax(), el("a2")), "Urlaub");
    EXPECT_EQ(helper::Selection::rowText(ax(), el("a3")), "");
    EXPECT_EQ(helper::Selection::rowText(ax(), el("m1")), "Eins");
}

TEST_F(Sel, TheDialogTextReachesOnlyStaticTexts) {
    auto sheet = helper::Selection::sheetOf(ax(), el("sheet.ok"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(*sheet, el("sheet"));
    EXPECT_FALSE(helper::Selection::sheetOf(ax(), el("a1")));
    EXPECT_EQ(helper::Selection::dialogText(ax(), *sheet), "Wirklich löschen? Das lässt sich nicht widerrufen.");
}

TEST_F(Sel, SummaryNamesTheSelectedRowsOfTheListMeant) {
    // Two lists with a selection and none in focus: not sure which is meant (the sidebar does
    // not count).
    EXPECT_EQ(summary("Eintrag löschen"), std::nullopt);
    focus("single");
    EXPECT_EQ(summary("Eintrag löschen"), "„Rechnung März“");
    focus("multi");
    ASSERT_FALSE(s.sim->apply({{"elements", {{"m2", {{"selected", true}}}}}}));
    EXPECT_EQ(summary("Eintrag löschen"), "„Eins“, „Zwei“");
    // Past three rows the rest is counted, never left out silently.
    ASSERT_FALSE(s.sim->apply({{"elements",
                                {{"m3", {{"selected", true}}},
                                 {"m4", {{"selected", true}}},
                                 {"m5", {{"selected", true}}}}}}));
    EXPECT_EQ(summary("Eintrag löschen"), "„Eins“, „Zwei“, „Drei“ (+2)");
    // A selected row without a name: nothing is said for sure.
    focus("single");
    ASSERT_FALSE(s.sim->apply({{"elements", {{"a3", {{"selected", true}}}}}}));
    EXPECT_EQ(summary("Eintrag löschen"), std::nullopt);
}

TEST_F(Sel, SummaryInATextFieldNamesTheTextADeleteKeyWouldRemove) {
    focus("field");
    // The caret at 18 stands after "zweite" on the second line.
    EXPECT_EQ(summary("cmd+delete"), "im Textfeld den Text vor der Schreibmarke „zweite“");
    EXPECT_EQ(summary("cmd+forwarddelete"),
              "im Textfeld den Text nach der Schreibmarke „ Zeile“");
    EXPECT_EQ(summary("cmd+x"), std::nullopt);
    // A label naming a thing asks the lists instead.
    EXPECT_EQ(summary("Notiz löschen"), std::nullopt);

    // A selection in the field is named whatever the key.
    ASSERT_FALSE(s.sim->apply({{"elements", {{"field", {{"selectedRange", {0, 5}}}}}}}));
    EXPECT_EQ(summary("cmd+x"), "den markierten Text „erste“");
    // At the start of a line nothing lies before the caret.
    ASSERT_FALSE(s.sim->apply({{"elements", {{"field", {{"selectedRange", {12, 0}}}}}}}));
    EXPECT_EQ(summary("cmd+delete"), std::nullopt);
}

TEST_F(Sel, SummaryNeverReadsAPasswordField) {
    ASSERT_FALSE(s.sim->apply({{"elements", {{"field", {{"subrole", "AXSecureTextField"},
                                                        {"selectedRange", {0, 5}}}}}}}));
    focus("field");
    EXPECT_EQ(summary("cmd+x"), std::nullopt);
    EXPECT_EQ(summary("cmd+delete"), std::nullopt);
}

} // namespace selection_test
