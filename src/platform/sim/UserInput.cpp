// The user's hands: input injected through the control socket, checked first and then played
// on the desktop's clock, with waits between the events and keys held down.

#include "platform/sim/Services.h"

#include <cmath>
#include <cstdint>

namespace tarn::platform::sim {

namespace {

// Each modifier's flag and the key code its flags-changed event carries.
struct Modifier {
    // ORed into the held flags on key down and masked out on key up, so it must hold just this
    // modifier's bits.
    std::uint64_t flag;
    std::uint16_t code;
};
// Expects a lower-case name, since the comparison is exact; the caller folds the case first. An
// empty result means the name is not a modifier and is to be tried as an ordinary key.
std::optional<Modifier> modifier(const std::string &name) {
    if (name == "cmd" || name == "command") return Modifier{evflag::Command, 55};
    if (name == "shift") return Modifier{evflag::Shift, 56};
    if (name == "alt" || name == "opt" || name == "option") return Modifier{evflag::Option, 58};
    if (name == "ctrl" || name == "control") return Modifier{evflag::Control, 59};
    if (name == "fn") return Modifier{evflag::SecondaryFn, 63};
    return std::nullopt;
}

// Auto-repeat as the system's defaults have it: the first repeat after 0.375 s, then every 90 ms.
constexpr double kRepeatDelay = 0.375, kRepeatInterval = 0.09;

// Bounds that keep every later conversion (to pixels, wheel lines, timer durations) in range.
constexpr double kMaxCoordinate = 1e6;
// Applied before the scroll amounts are cast to int, so the cast cannot overflow.
constexpr double kMaxScrollLines = 10000;
// A day in milliseconds, 86,400,000; the wait step divides by 1000, so the longest timer is 86,400
// s.
constexpr double kMaxWaitMs = 24 * 3600 * 1000.0;

// Field readers that share one error slot. A reader that fails writes its message to `error`,
// prefixed with `where`, and the caller must return at once: text() callers take a non-empty
// `error` as a failure, so a leftover message would reject a later, valid event.
struct Parser {
    Model &m;
    SimEvents &ev;
    // Names the event being read, such as "events[3]"; the parse loop sets it before it reads any
    // field.
    std::string where;
    std::string error;

    // Every optional field, when it is there, has the type its key promises: a wrong one is an
    // error, never a default and never a throw.
    std::optional<double> number(const json &e, const char *key, double fallback, double lo,
                                 double hi) {
        auto it = e.find(key);
        if (it == e.end()) return fallback;
        if (it->is_number()) {
            double v = it->get<double>();
            if (v >= lo && v <= hi) return v; // false for a NaN or an infinity
        }
        error =
            where + ": expected \"" + key + "\": a number from " + shown(lo) + " to " + shown(hi);
        return std::nullopt;
    }
    // Takes JSON integers only, so 3.0 is refused. The unsigned branch comes first because
    // is_number_integer() is true for unsigned values too, and reading a huge one as int64 would
    // wrap it to a negative number. It compares against hi as unsigned, which requires hi to be
    // zero or more.
    std::optional<std::int64_t> integer(const json &e, const char *key, std::int64_t fallback,
                                        std::int64_t lo, std::int64_t hi) {
        auto it = e.find(key);
        if (it == e.end()) return fallback;
        if (it->is_number_unsigned()) {
            auto v = it->get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(hi) && static_cast<std::int64_t>(v) >= lo)
                return static_cast<std::int64_t>(v);
        } else if (it->is_number_integer()) {
            auto v = it->get<std::int64_t>();
            if (v >= lo && v <= hi) return v;
        }
        error = where + ": expected \"" + key + "\": an integer from " + std::to_string(lo) +
                " to " + std::to_string(hi);
        return std::nullopt;
    }
    std::optional<std::string> string(const json &e, const char *key, const char *fallback) {
        auto it = e.find(key);
        if (it == e.end()) return std::string(fallback);
        if (it->is_string()) return it->get<std::string>();
        error = where + ": expected \"" + key + "\": a string";
        return std::nullopt;
    }
    std::optional<bool> flag(const json &e, const char *key, bool fallback) {
        auto it = e.find(key);
        if (it == e.end()) return fallback;
        if (it->is_boolean()) return it->get<bool>();
        error = where + ": expected \"" + key + "\": true or false";
        return std::nullopt;
    }
    // Formats a bound for a message: to_string gives "10000.000000", dropping the trailing zeros
    // leaves "10000.", and the bare point goes last. The point stops the trimming, so the zeros of
    // the whole part survive.
    static std::string shown(double v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    }

    // Unlike the readers above it has no fallback: a missing point is an error. The range tests
    // are written as !(x <= limit) so that a NaN, which fails every comparison, is rejected as
    // well.
    std::optional<Point> point(const json &e, const char *key) {
        auto it = e.find(key);
        if (it == e.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() ||
            !(*it)[1].is_number() || !(std::abs((*it)[0].get<double>()) <= kMaxCoordinate) ||
            !(std::abs((*it)[1].get<double>()) <= kMaxCoordinate)) {
            error = where + ": expected \"" + key + "\": [x, y]";
            return std::nullopt;
        }
        return Point{(*it)[0].get<double>(), (*it)[1].get<double>()};
    }
    // Returns 0, 1 or 2, the numbering downType, upType and dragType switch on. A value that isn't
    // a string leaves b empty, which matches none of the names and ends in the message that lists
    // them.
    std::optional<int> button(const json &e) {
        auto b = string(e, "button", "left");
        if (b == "left") return 0;
        if (b == "right") return 1;
        if (b == "other") return 2;
        error = where + ": expected \"button\": \"left\", \"right\" or \"other\"";
        return std::nullopt;
    }
    // For required strings. It returns an empty string on failure, but "" is also a valid value,
    // so callers have to test `error` and not the result.
    std::string text(const json &e, const char *key) {
        auto it = e.find(key);
        if (it == e.end() || !it->is_string()) {
            error = where + ": expected \"" + key + "\"";
            return {};
        }
        return it->get<std::string>();
    }
};

// Any number other than 0 or 1 counts as the "other" button, here and in the two functions below.
EventType downType(int button) {
    return button == 0   ? EventType::LeftMouseDown
           : button == 1 ? EventType::RightMouseDown
                         : EventType::OtherMouseDown;
}
EventType upType(int button) {
    return button == 0   ? EventType::LeftMouseUp
           : button == 1 ? EventType::RightMouseUp
                         : EventType::OtherMouseUp;
}
EventType dragType(int button) {
    return button == 0   ? EventType::LeftMouseDragged
           : button == 1 ? EventType::RightMouseDragged
                         : EventType::OtherMouseDragged;
}

// Schedules one repeat, which then schedules the next, so a held key fires at 0.375 s, 0.465 s,
// 0.555 s and so on. Both references are kept by the pending timer, so the model and the events
// must outlive it.
void repeatKey(Model &m, SimEvents &ev, std::uint16_t code, std::uint64_t hold, double after) {
    m.later(after, [&m, &ev, code, hold](Deferred &d) {
        auto it = ev.repeating.find(code);
        // The chain ends when the key has been released or when a newer hold has taken its place.
        // Comparing the hold number matters for a quick release and new press: the code is in the
        // map again, but the old timer must not add a second stream of repeats.
        if (it == ev.repeating.end() || it->second != hold) return;
        auto e = Event::key(nullptr, code, true);
        // Read afresh for each repeat, so a modifier pressed or released during the hold changes
        // the flags and the translated text from the next repeat on.
        e.flags = ev.heldFlags();
        e.setField(evfield::KeyboardEventAutorepeat, 1);
        if (auto t = m.keys.translate(code, e.flags)) e.unicode = *t;
        ev.userEvent(e, d);
        repeatKey(m, ev, code, hold, kRepeatInterval);
    });
}

} // namespace

// Turns the JSON list into steps without playing any of them; the first bad event returns its
// message as the string alternative, so a list with an error in its last event has no effect at
// all. The steps keep references to m and ev and must not outlive them.
std::variant<std::vector<UserStep>, std::string> parseUserInput(Model &m, SimEvents &ev,
                                                                const json &events) {
    if (!events.is_array()) return std::string("events: expected an array");
    std::vector<UserStep> steps;
    Parser P{m, ev, "", ""};
    auto add = [&](std::function<void(Deferred &)> fn) { steps.push_back({std::move(fn), 0}); };
    // Builds a step for one mouse event. Position, button and click count are fixed now, but the
    // held modifiers are read when the step plays, so a keyDown of "shift" earlier in the list
    // shows up in the click.
    auto mouse = [&ev](EventType type, Point at, int button, int clicks = 1) {
        return [&ev, type, at, button, clicks](Deferred &d) {
            auto e = Event::mouse(nullptr, type, at, button);
            if (type != EventType::MouseMoved) e.setField(evfield::MouseEventClickState, clicks);
            e.flags = ev.heldFlags();
            ev.userEvent(e, d);
        };
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        const json &e = events[i];
        P.where = "events[" + std::to_string(i) + "]";
        // The order of the tests matters: indexing a const object with a missing key is undefined
        // in this JSON library, so contains() has to come first.
        if (!e.is_object() || !e.contains("kind") || !e["kind"].is_string())
            return P.where + ": expected an object with a \"kind\"";
        std::string kind = e["kind"];
        if (kind == "mouseMove") {
            auto p = P.point(e, "at");
            if (!p) return P.error;
            add(mouse(EventType::MouseMoved, *p, 0));
        } else if (kind == "click") {
            auto p = P.point(e, "at");
            // The button is read only if the point was good; otherwise its own error could
            // overwrite the first one. The chained reads in the other branches follow the same
            // pattern.
            auto b = p ? P.button(e) : std::nullopt;
            if (!b) return P.error;
            auto clicks = P.integer(e, "count", 1, 1, 3);
            if (!clicks) return P.error;
            int count = static_cast<int>(*clicks);
            add(mouse(EventType::MouseMoved, *p, 0));
            // Each press and its release carry the running click number. A count of 2 gives five
            // steps: move, down 1, up 1, down 2, up 2.
            for (int c = 1; c <= count; ++c) {
                add(mouse(downType(*b), *p, *b, c));
                add(mouse(upType(*b), *p, *b, c));
            }
        } else if (kind == "mouseDown" || kind == "mouseUp") {
            auto p = P.point(e, "at");
            auto b = p ? P.button(e) : std::nullopt;
            if (!b) return P.error;
            add(mouse(kind == "mouseDown" ? downType(*b) : upType(*b), *p, *b));
        } else if (kind == "drag") {
            auto from = P.point(e, "from");
            auto to = from ? P.point(e, "to") : std::nullopt;
            auto b = to ? P.button(e) : std::nullopt;
            if (!b) return P.error;
            auto parts = P.integer(e, "steps", 5, 1, 1000);
            if (!parts) return P.error;
            int n = static_cast<int>(*parts);
            add(mouse(EventType::MouseMoved, *from, 0));
            add(mouse(downType(*b), *from, *b));
            // Spaces the drag events evenly and starts at k = 1, since the press already happened
            // at the start point. From x = 0 to x = 10 in 5 parts they land on 2, 4, 6, 8 and 10,
            // so the last one is at the release point.
            for (int k = 1; k <= n; ++k) {
                double t = static_cast<double>(k) / n;
                Point at{from->x + (to->x - from->x) * t, from->y + (to->y - from->y) * t};
                add(mouse(dragType(*b), at, *b));
            }
            add(mouse(upType(*b), *to, *b));
        } else if (kind == "scroll") {
            auto p = P.point(e, "at");
            if (!p) return P.error;
            auto lines = P.number(e, "dy", 0, -kMaxScrollLines, kMaxScrollLines);
            auto columns =
                lines ? P.number(e, "dx", 0, -kMaxScrollLines, kMaxScrollLines) : std::nullopt;
            if (!columns) return P.error;
            // The cast drops the fraction toward zero: 2.7 scrolls 2 lines and -0.5 scrolls none.
            int dy = static_cast<int>(*lines), dx = static_cast<int>(*columns);
            Point at = *p;
            add([&m, &ev, at, dy, dx](Deferred &d) {
                // A scroll sends no mouse-moved event first, so the step places the pointer
                // itself.
                m.pointer = at;
                auto s = Event::scroll(nullptr, dy, dx);
                s.location = at;
                s.flags = ev.heldFlags();
                ev.userEvent(s, d);
            });
        } else if (kind == "gesture") {
            static const std::map<std::string, EventType> kinds = {
                {"swipe", EventType::Swipe},          {"magnify", EventType::Magnify},
                {"rotate", EventType::Rotate},        {"smartMagnify", EventType::SmartMagnify},
                {"gesture", EventType::Gesture},      {"beginGesture", EventType::BeginGesture},
                {"endGesture", EventType::EndGesture}};
            auto name = P.string(e, "type", "gesture");
            auto type = name ? kinds.find(*name) : kinds.end();
            if (type == kinds.end())
                return P.where + ": expected \"type\": swipe, magnify, rotate, smartMagnify, "
                                 "gesture, beginGesture or endGesture";
            // Kept optional because an explicit 0 sets the field on the event, while a missing key
            // leaves it untouched.
            std::optional<std::int64_t> subtype;
            if (e.contains("subtype")) {
                subtype = P.integer(e, "subtype", 0, 0, 255);
                if (!subtype) return P.error;
            }
            // The default is the pointer as it stands during parsing, before any step of this list
            // has played.
            Point at = m.pointer;
            if (e.contains("at")) {
                auto p = P.point(e, "at");
                if (!p) return P.error;
                at = *p;
            }
            EventType t = type->second;
            add([&ev, t, at, subtype](Deferred &d) {
                Event g;
                g.type = t;
                g.location = at;
                g.flags = ev.heldFlags();
                if (subtype) g.setField(evfield::MouseEventSubtype, *subtype);
                ev.userEvent(g, d);
            });
        } else if (kind == "key") {
            auto keys = P.text(e, "keys");
            // parseKeys runs only when the text was read, and the empty result then covers both
            // failures; the return below tells them apart by whether `error` is set.
            auto parsed = P.error.empty() ? parseKeys(m.keys, keys) : std::nullopt;
            if (!parsed)
                return P.error.empty() ? P.where + ": unknown key combination \"" + keys + "\""
                                       : P.error;
            // Named copies: lambdas cannot capture structured bindings on every compiler.
            const std::uint16_t code = parsed->first;
            const std::uint64_t flags = parsed->second;
            add([&m, &ev, code, flags](Deferred &d) {
                // Matches Command alone, so a combination with Shift added goes straight to the
                // events below. The search starts at 1 to skip the front entry and passes over
                // apps that are gone: with the order 10, 20, 30 and 20 terminated, 30 comes
                // forward. The key events are still sent afterwards.
                if (code == 48 && flags == evflag::Command) { // ⌘⇥: back to the previous app
                    for (std::size_t k = 1; k < m.activationOrder.size(); ++k)
                        if (App *a = m.app(m.activationOrder[k]); a && !a->terminated) {
                            m.activate(a->pid, false, d);
                            m.userChose(a->pid, m.sched.now());
                            break;
                        }
                }
                // A copy, so the closing flags-changed event restores just what was held before.
                // With Shift held, "cmd" plus a key is sent with both flags and then falls back to
                // Shift.
                std::uint64_t before = ev.heldFlags();
                if (flags) ev.userEvent(Event::flagsChanged(nullptr, before | flags), d);
                // A combination made of modifiers alone has no key code and sends only the two
                // flags-changed events.
                if (code != kNoKey) {
                    auto down = Event::key(nullptr, code, true);
                    down.flags = before | flags;
                    if (auto t = m.keys.translate(code, down.flags)) down.unicode = *t;
                    auto up = down;
                    up.type = EventType::KeyUp;
                    ev.userEvent(down, d);
                    ev.userEvent(up, d);
                }
                if (flags) ev.userEvent(Event::flagsChanged(nullptr, before), d);
            });
        } else if (kind == "keyDown" || kind == "keyUp") {
            auto name = P.text(e, "key");
            if (!P.error.empty()) return P.error;
            std::string low = name;
            for (auto &c : low)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            bool down = kind == "keyDown";
            // Modifiers are handled apart from other keys: they send flags-changed events in place
            // of key events and never repeat.
            if (auto mod = modifier(low)) {
                Modifier md = *mod;
                add([&ev, md, down](Deferred &d) {
                    // A reference into the shared state, not a copy: writing through it is what
                    // makes later clicks, scrolls and keys carry the modifier until its keyUp.
                    auto &held = ev.heldFlags();
                    held = down ? (held | md.flag) : (held & ~md.flag);
                    auto f = Event::flagsChanged(nullptr, held);
                    f.setField(evfield::KeyboardEventKeycode, md.code);
                    ev.userEvent(f, d);
                });
                continue;
            }
            auto parsed = parseKeys(m.keys, name);
            // Refuses combinations such as a Command shortcut, because this kind presses a single
            // key. Only the key code is kept from the result; the event's flags come from the
            // modifiers held at play time.
            if (!parsed || parsed->first == kNoKey || parsed->second & ~evflag::Shift)
                return P.where + ": unknown key \"" + name + "\"";
            std::uint16_t code = parsed->first;
            auto repeats = P.flag(e, "repeat", false);
            if (!repeats) return P.error;
            bool repeat = *repeats;
            add([&m, &ev, code, down, repeat](Deferred &d) {
                auto k = Event::key(nullptr, code, down);
                k.flags = ev.heldFlags();
                if (auto t = m.keys.translate(code, k.flags)) k.unicode = *t;
                ev.userEvent(k, d);
                if (!down) {
                    // Removing the entry is what stops the repeats: the pending timer still fires,
                    // finds no hold for the code and ends.
                    ev.repeating.erase(code);
                } else if (repeat) {
                    // A new number for each hold, so timers left from an earlier press of the same
                    // key can be told from this one's.
                    auto hold = ev.nextHold++;
                    ev.repeating[code] = hold;
                    repeatKey(m, ev, code, hold, kRepeatDelay);
                }
            });
        } else if (kind == "wait") {
            // Checked separately because number() would accept a missing key and quietly give a
            // wait of zero.
            auto it = e.find("ms");
            if (it == e.end()) return P.where + ": expected \"ms\": a duration";
            auto ms = P.number(e, "ms", 0, 0, kMaxWaitMs);
            if (!ms) return P.error;
            // A step with no function, only a pause in seconds. At 0 ms it is neither a wait nor
            // an action, and runUserInput passes over it.
            steps.push_back({nullptr, *ms / 1000.0});
        } else if (kind == "type") {
            auto typed = P.string(e, "text", "");
            if (!typed) return P.error;
            // Split into UTF-16 units, so a character outside the basic plane, such as an emoji,
            // is typed as two key presses, one for each surrogate.
            auto text = Model::utf16(*typed);
            add([&m, &ev, text](Deferred &d) {
                for (char16_t c : text) {
                    auto k = m.keys.keyFor(c);
                    // A character with no key on the layout goes out under code 0; its text still
                    // arrives, because `unicode` is set from the character itself and not from a
                    // translation of the code.
                    auto down = Event::key(nullptr, k ? k->first : 0, true);
                    if (k && k->second) down.flags = evflag::Shift;
                    down.unicode = std::u16string(1, c);
                    auto up = down;
                    up.type = EventType::KeyUp;
                    ev.userEvent(down, d);
                    ev.userEvent(up, d);
                }
            });
        } else if (kind == "activate") {
            auto number =
                e.contains("pid") ? P.integer(e, "pid", 0, INT32_MIN, INT32_MAX) : std::nullopt;
            // The empty case must be tested first, since the lookup dereferences the number. A
            // missing pid, one of the wrong type and one that names no app all get the same
            // message.
            if (!number || !m.app(static_cast<std::int32_t>(*number)))
                return P.where + ": expected \"pid\": a running app's pid";
            auto pid = static_cast<std::int32_t>(*number);
            add([&m, pid](Deferred &d) { m.activate(pid, false, d); });
        } else if (kind == "dock" || kind == "switcher") {
            // The user brings an app forward himself: a click on its Dock icon, or ⌘⇥ in the
            // app switcher. The app comes when the press reaches the desktop, after the taps.
            auto number =
                e.contains("pid") ? P.integer(e, "pid", 0, INT32_MIN, INT32_MAX) : std::nullopt;
            if (!number || !m.app(static_cast<std::int32_t>(*number)))
                return P.where + ": expected \"pid\": a running app's pid";
            auto pid = static_cast<std::int32_t>(*number);
            if (kind == "dock") {
                // The click goes to the centre of the first window listed for the Dock's process:
                // a frame at x = 100 with width 50 gives 125. The place is worked out while
                // parsing, so a scene without a Dock is refused before anything plays.
                std::optional<Point> icon;
                for (auto w : m.appWindows(m.dockPid, false))
                    if (!icon) {
                        const Rect &f = m.windows[w].frame;
                        icon = Point{f.x + f.width / 2, f.y + f.height / 2};
                    }
                if (!m.dockPid || !icon) return P.where + ": the scene has no Dock";
                // Has to be queued ahead of the mouse steps, so the chosen app is already recorded
                // when the press is delivered.
                add([&m, pid](Deferred &) { m.dockClickFor = pid; });
                add(mouse(EventType::MouseMoved, *icon, 0));
                add(mouse(EventType::LeftMouseDown, *icon, 0));
                add(mouse(EventType::LeftMouseUp, *icon, 0));
            } else {
                // Recorded before the key events for the same reason as the Dock click. Unlike the
                // "key" kind, the step that follows does not activate an app itself; it only sends
                // Command down, Tab down and up, then the earlier flags.
                add([&m, pid](Deferred &) { m.switcherFor = pid; });
                add([&ev](Deferred &d) {
                    constexpr std::uint16_t tab = 48;
                    const std::uint64_t before = ev.heldFlags();
                    ev.userEvent(Event::flagsChanged(nullptr, before | evflag::Command), d);
                    auto down = Event::key(nullptr, tab, true);
                    down.flags = before | evflag::Command;
                    auto up = down;
                    up.type = EventType::KeyUp;
                    ev.userEvent(down, d);
                    ev.userEvent(up, d);
                    ev.userEvent(Event::flagsChanged(nullptr, before), d);
                });
            }
        } else if (kind == "space") {
            auto space =
                e.contains("to") ? P.integer(e, "to", 0, INT32_MIN, INT32_MAX) : std::nullopt;
            if (!space) return P.where + ": expected \"to\": space";
            int to = static_cast<int>(*space);
            add([&m, to](Deferred &d) { m.switchSpace(to, d); });
        } else if (kind == "copy") {
            auto text = P.text(e, "text");
            // Tests the error and not the text, so copying an empty string is allowed.
            if (!P.error.empty()) return P.error;
            add([&m, text](Deferred &) { m.setClipboardText(text); });
        } else {
            return P.where + ": unknown kind \"" + kind + "\"";
        }
    }
    return steps;
}

// Plays steps back to back until it meets a wait, then hands the rest to a timer and returns. For
// a click, a wait of 0.5 s and a key, the click's steps run now and the key runs in a later call
// that starts just after the wait.
void runUserInput(Model &m, std::shared_ptr<std::vector<UserStep>> steps, std::size_t from,
                  Deferred &d) {
    for (std::size_t i = from; i < steps->size(); ++i) {
        auto &s = (*steps)[i];
        if (s.wait > 0) {
            // The shared pointer is captured by value to keep the list alive across the pause.
            // Resuming at i + 1 is essential, as i would start the same wait again, and the
            // callback's own Deferred is used because the caller's belongs to a call that has
            // already returned.
            m.later(s.wait, [&m, steps, i](Deferred &dd) { runUserInput(m, steps, i + 1, dd); });
            return;
        }
        if (s.run) s.run(d);
    }
}

} // namespace tarn::platform::sim
