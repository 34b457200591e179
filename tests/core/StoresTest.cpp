/*
 * GoogleTest checks for small pieces of remembered state: a quiet-time gate, a log of app and
 * space switches, a cache bound to one keyboard layout, a mark inside a text field, and a store
 * whose entries expire. What they share is the question of whether something remembered earlier
 * still holds. Times are passed in as numbers or come from a manually advanced clock, so the exact
 * limits can be tested without waiting.
 */
#include "core/Stores.h"

#include <gtest/gtest.h>

using namespace tarn::core;

// Quiet is reached at exactly the hold time: 12 - 10 = 2 counts, 1.999 does not. The remaining
// time stops at 0, so a caller never gets a negative wait.
TEST(QuietGate, Timing) {
    EXPECT_EQ(QuietGate::hold, 2.0);
    EXPECT_EQ(QuietGate::maxWait, 120.0);
    EXPECT_TRUE(QuietGate::isQuiet(10, 12, QuietGate::hold));
    EXPECT_FALSE(QuietGate::isQuiet(10, 11.999, QuietGate::hold));
    EXPECT_DOUBLE_EQ(QuietGate::remaining(10, 10.5, 2), 1.5);
    EXPECT_EQ(QuietGate::remaining(10, 13, 2), 0);
}

// Entries are kept oldest first and the oldest are dropped beyond 32. Of the times 0 to 39 the
// first 8 go, which leaves 8 at the front.
TEST(SwitchLog, KeepsNewest32) {
    SwitchLog log;
    for (int i = 0; i < 40; ++i)
        log.record(SwitchLog::Event::click(i), i);
    ASSERT_EQ(log.events().size(), 32u);
    EXPECT_EQ(log.events().front().at, 8);
    EXPECT_EQ(log.events().back().at, 39);
    for (std::size_t i = 1; i < log.events().size(); ++i)
        EXPECT_LT(log.events()[i - 1].at, log.events()[i].at);
}

// The question is whether anything switched after time 10, seen from owner 42. The comparison is
// strict, so events at exactly 10 are ignored. A click by the own process is no switch, but one
// with an unknown owner counts as one, the cautious reading.
TEST(SwitchLog, Switched) {
    using E = SwitchLog::Event;
    struct Case {
        const char *name;
        std::vector<std::pair<double, E>> entries;
        bool expected;
    };
    const Case cases[] = {
        {"own click only", {{11, E::click(42)}}, false},
        {"unknown owner", {{11, E::click(std::nullopt)}}, true},
        {"other owner", {{11, E::click(7)}}, true},
        {"at since ignored", {{10, E::switchKey()}, {10, E::space()}, {10, E::click(7)}}, false},
        {"before since ignored", {{9, E::space()}}, false},
        {"switch key", {{11, E::click(42)}, {12, E::switchKey()}}, true},
        {"space change", {{10.5, E::space()}}, true},
        {"empty", {}, false},
    };
    for (const auto &c : cases) {
        SwitchLog log;
        for (const auto &[at, e] : c.entries)
            log.record(e, at);
        EXPECT_EQ(log.switched(10, 42), c.expected) << c.name;
    }
    SwitchLog swallowed;
    // With the third argument true the event is not stored at all, so it can't count later either.
    swallowed.record(E::space(), 11, true);
    EXPECT_TRUE(swallowed.events().empty());
    swallowed.record(E::space(), 11, false);
    EXPECT_TRUE(swallowed.switched(10, 42));
}

// The flags here stand in the order cmd, ctrl, opt, unlike the key tables for sessions. Two of
// them together count as a switch with any key in these rows, while codes 118 and 160 count
// without a modifier.
TEST(SwitchLog, SwitchKeys) {
    struct Case {
        int code;
        bool cmd, ctrl, opt, expected;
    };
    const Case cases[] = {
        {48, true, false, false, true},   {50, true, false, false, true},
        {4, true, false, false, true},    {12, true, false, false, true},
        {0, true, false, true, true},     {49, false, false, true, true},
        {49, false, true, false, true},   {123, false, false, true, false},
        {126, false, true, false, true},  {118, false, false, false, true},
        {160, false, false, false, true}, {0, true, false, false, false},
        {48, false, false, false, false}, {5, false, true, true, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SwitchLog::isSwitchKey(c.code, c.cmd, c.ctrl, c.opt), c.expected) << c.code;
}

// Only the latest layout's value is kept. Returning to "de" after "us" computes again and gives
// 30, not the earlier 10. The counter in the lambda shows which calls really computed.
TEST(PerLayoutCache, RecomputesOnLayoutChange) {
    PerLayoutCache<int> cache;
    EXPECT_EQ(cache.layout(), std::nullopt);
    int computed = 0;
    auto compute = [&] { return ++computed * 10; };
    EXPECT_EQ(cache.get("de", compute), 10);
    EXPECT_EQ(cache.get("de", compute), 10);
    EXPECT_EQ(computed, 1);
    EXPECT_EQ(cache.get("us", compute), 20);
    EXPECT_EQ(cache.layout(), "us");
    EXPECT_EQ(cache.get("de", compute), 30);
}

// Location and length are limited to the text instead of being rejected: 100 becomes 10, which
// leaves no room for a length, and -4 becomes 0. The anchor is the text just before the location.
TEST(FieldMark, TakesMarks) {
    const std::string ten = "abcdefghij";
    FieldMark far(ten, 100, 5);
    EXPECT_EQ(far.location, 10);
    EXPECT_EQ(far.length, 0);
    EXPECT_EQ(far.anchor, u"abcdefghij");
    EXPECT_EQ(far.valueLength, 10);

    FieldMark neg(ten, -4, 99);
    EXPECT_EQ(neg.location, 0);
    EXPECT_EQ(neg.length, 10);
    EXPECT_TRUE(neg.anchor.empty());

    const std::string longText(50, 'x');
    FieldMark mid(longText + "yz", 45, 2);
    // The anchor keeps at most the 30 units before the location, here units 15 to 44 of a text 52
    // long, so long fields don't have to be stored whole.
    EXPECT_EQ(mid.anchor.size(), 30u);
    EXPECT_EQ(mid.length, 2);

    // Characters outside the basic plane count two units each.
    FieldMark emoji("😀😀a", 4, 0);
    EXPECT_EQ(emoji.valueLength, 5);
    EXPECT_EQ(emoji.anchor, u"😀😀");
    // A cut inside a surrogate pair keeps the exact unit.
    FieldMark half("😀", 1, 0);
    EXPECT_EQ(half.anchor, std::u16string(1, u"😀"[0]));
}

// A mark matches when the text before it is unchanged and the field still reaches its end. For
// location 4 and length 2 that means "abcd" followed by at least 2 more units; the total length
// may differ, so the 9 units of "abcdefXYZ" still match.
TEST(FieldMark, Matches) {
    const std::string ten = "abcdefghij";
    FieldMark mark(ten, 100, 0);
    EXPECT_TRUE(mark.matches(ten));
    EXPECT_FALSE(mark.matches("abcdefghi"));

    FieldMark inner(ten, 4, 2);
    EXPECT_TRUE(inner.matches("abcdefXYZ"));   // differs only after the mark
    EXPECT_FALSE(inner.matches("abcXefghij")); // anchor changed
    EXPECT_FALSE(inner.matches("abcde"));      // shorter than location + length

    // At location 0 there is no anchor to compare, so the total length decides instead. Other text
    // of the same length therefore matches.
    FieldMark start(ten, 0, 0);
    EXPECT_TRUE(start.matches("0123456789"));
    EXPECT_FALSE(start.matches("012345678"));
    FieldMark empty("", 3, 3);
    EXPECT_TRUE(empty.matches(""));
    EXPECT_FALSE(empty.matches("a"));

    FieldMark emoji("x😀y", 3, 0);
    EXPECT_TRUE(emoji.matches("x😀z"));
    EXPECT_FALSE(emoji.matches("x😃y"));  // same length, other low surrogate
    EXPECT_FALSE(emoji.matches("\xff")); // invalid UTF-8 never crashes
}

// The new mark sits behind the inserted text with length 0, and its anchor and total length come
// from the new value: 5 + 2 = 7. This lets the next insertion be checked against what the field
// should now hold.
TEST(FieldMark, AfterInsert) {
    FieldMark mark("Hallo Welt", 5, 0);
    FieldMark next = mark.afterInsert("ab", "Halloab Welt");
    EXPECT_EQ(next.location, 7);
    EXPECT_EQ(next.length, 0);
    EXPECT_EQ(next.anchor, u"Halloab");
    EXPECT_EQ(next.valueLength, 12);
    // The emoji also moves the mark by 2, since lengths are UTF-16 units; its 4 UTF-8 bytes would
    // give 9.
    EXPECT_EQ(mark.afterInsert("😀", "Hallo😀 Welt").location, 7);
}

// Ids are the prefix plus one running number shared by all prefixes, so the fourth entry without a
// prefix is "4". Reading at 59.5 does not extend an entry's life: it is gone at exactly 60. An
// expired entry is hidden from reads at once but stays in the count until the next put or purge
// removes it.
TEST(ExpiringStore, IdsAndExpiry) {
    ManualClock clock;
    ExpiringStore<std::string> store(60, clock);
    EXPECT_EQ(store.ttl(), 60);
    EXPECT_EQ(store.put("first", "e"), "e1");
    EXPECT_EQ(store.put("second", "e"), "e2");
    EXPECT_EQ(store.get("e1"), "first");
    EXPECT_EQ(store.get("e9"), std::nullopt);

    clock.advance(59.5);
    EXPECT_EQ(store.get("e1"), "first");
    clock.advance(0.5); // exactly 60 s: expired
    EXPECT_EQ(store.get("e1"), std::nullopt);
    EXPECT_EQ(store.count(), 2u); // still counted until the next put

    EXPECT_EQ(store.put("third", "e"), "e3"); // ids never reused
    EXPECT_EQ(store.count(), 1u);
    EXPECT_EQ(store.get("e3"), "third");
    EXPECT_EQ(store.put("x", ""), "4");

    clock.advance(100);
    store.purge();
    EXPECT_EQ(store.count(), 0u);
}
