// Events, the hot key, the keyboard layout and the pasteboard of the simulated desktop.

#include "platform/sim/Services.h"

#include <algorithm>
#include <cctype>

namespace tarn::platform::sim {

namespace {
// Key code → unshifted and shifted character (letters, digits, punctuation, the keypad).
struct KeyChar {
    // Serves as the index into KeyTable::keys, so it must stay below that table's size.
    std::uint16_t code;
    // Zero means that side of the key types nothing. Each side counts alone: German code 10 has no
    // plain character but still types "°" with shift.
    char16_t plain, shifted;
};
const std::vector<KeyChar> &usKeys() {
    // Each row is stored under its own code, so the order of rows is free; a code listed twice
    // would keep its last row.
    static const std::vector<KeyChar> us = {
        {0, u'a', u'A'},
        {1, u's', u'S'},
        {2, u'd', u'D'},
        {3, u'f', u'F'},
        {4, u'h', u'H'},
        {5, u'g', u'G'},
        {6, u'z', u'Z'},
        {7, u'x', u'X'},
        {8, u'c', u'C'},
        {9, u'v', u'V'},
        {11, u'b', u'B'},
        {12, u'q', u'Q'},
        {13, u'w', u'W'},
        {14, u'e', u'E'},
        {15, u'r', u'R'},
        {16, u'y', u'Y'},
        {17, u't', u'T'},
        {18, u'1', u'!'},
        {19, u'2', u'@'},
        {20, u'3', u'#'},
        {21, u'4', u'$'},
        {22, u'6', u'^'},
        {23, u'5', u'%'},
        {24, u'=', u'+'},
        {25, u'9', u'('},
        {26, u'7', u'&'},
        {27, u'-', u'_'},
        {28, u'8', u'*'},
        {29, u'0', u')'},
        {30, u']', u'}'},
        {31, u'o', u'O'},
        {32, u'u', u'U'},
        {33, u'[', u'{'},
        {34, u'i', u'I'},
        {35, u'p', u'P'},
        {37, u'l', u'L'},
        {38, u'j', u'J'},
        {39, u'\'', u'"'},
        {40, u'k', u'K'},
        {41, u';', u':'},
        {42, u'\\', u'|'},
        {43, u',', u'<'},
        {44, u'/', u'?'},
        {45, u'n', u'N'},
        {46, u'm', u'M'},
        {47, u'.', u'>'},
        {50, u'`', u'~'},
        {49, u' ', u' '},
        {36, u'\r', u'\r'},
        {48, u'\t', u'\t'},
        // The keypad types the same with or without shift; its clear key types nothing.
        {65, u'.', u'.'},
        {67, u'*', u'*'},
        {69, u'+', u'+'},
        {75, u'/', u'/'},
        {76, u'\x03', u'\x03'},
        {78, u'-', u'-'},
        {81, u'=', u'='},
        {82, u'0', u'0'},
        {83, u'1', u'1'},
        {84, u'2', u'2'},
        {85, u'3', u'3'},
        {86, u'4', u'4'},
        {87, u'5', u'5'},
        {88, u'6', u'6'},
        {89, u'7', u'7'},
        {91, u'8', u'8'},
        {92, u'9', u'9'}};
    return us;
}
// Rows laid over the US table. A row replaces both characters of its key, so a side that stays the
// same is repeated: code 19 keeps "2" while its shifted "@" becomes a double quote.
const std::vector<KeyChar> &germanChanges() {
    // 0 is a dead key: "^" (10) and "´" (24) type nothing until the next key.
    static const std::vector<KeyChar> de = {
        {6, u'y', u'Y'},  {16, u'z', u'Z'},  {18, u'1', u'!'}, {19, u'2', u'"'}, {20, u'3', u'§'},
        {22, u'6', u'&'}, {24, 0, 0},        {25, u'9', u')'}, {26, u'7', u'/'}, {27, u'ß', u'?'},
        {28, u'8', u'('}, {29, u'0', u'='},  {30, u'+', u'*'}, {33, u'ü', u'Ü'}, {39, u'ä', u'Ä'},
        {41, u'ö', u'Ö'}, {42, u'#', u'\''}, {43, u',', u';'}, {44, u'-', u'_'}, {47, u'.', u':'},
        {50, u'<', u'>'}, {10, 0, u'°'},     {65, u',', u','}};
    return de;
}
} // namespace

// Starts from the US rows and lets the German ones overwrite them by code. There is no failure: an
// id it does not recognise simply gives the US table under that id.
KeyTable KeyTable::builtIn(const std::string &id) {
    KeyTable t;
    t.id = id;
    for (auto &k : usKeys())
        t.keys[k.code] = {k.plain, k.shifted};
    // Matched anywhere in the id and by case: "Swiss German" takes the German rows, "german" stays
    // US.
    if (id.find("German") != std::string::npos)
        for (auto &k : germanChanges())
            t.keys[k.code] = {k.plain, k.shifted};
    return t;
}

// The reverse of translate: the key code and whether shift is needed. The lowest matching code
// wins, and a key's plain side is tried before its shifted one, so space needs no shift. "+" gives
// code 24 with shift on the US table, but code 30 without it on the German one, where 24 is dead.
std::optional<std::pair<std::uint16_t, bool>> KeyTable::keyFor(char16_t c) const {
    // Zero marks a side that types nothing, so searching for it would match the first such key.
    if (!c) return std::nullopt;
    for (std::uint16_t code = 0; code < keys.size(); ++code) {
        // A character found only on the keypad is therefore not found at all, such as the one of
        // code 76.
        if (code >= 65 && code <= 92) continue; // the main keys type what the keypad does too
        if (keys[code].plain == c) return std::make_pair(code, false);
        if (keys[code].shifted == c) return std::make_pair(code, true);
    }
    return std::nullopt;
}

// Only shift chooses the character; the other modifier flags are ignored. A code outside the table
// and a dead key both give none, so a caller cannot tell the two apart.
std::optional<std::u16string> KeyTable::translate(std::uint16_t code, std::uint64_t flags) const {
    if (code >= keys.size()) return std::nullopt;
    char16_t c = (flags & evflag::Shift) ? keys[code].shifted : keys[code].plain;
    if (!c) return std::nullopt;
    return std::u16string(1, c);
}

namespace {
// Names must be lower case here, because parseKeys lower-cases each part before looking it up.
// "delete" is the backward one, the same key as "backspace".
const std::map<std::string, std::uint16_t> &namedKeys() {
    static const std::map<std::string, std::uint16_t> k = {
        {"return", 36},    {"enter", 36},  {"tab", 48},
        {"space", 49},     {"delete", 51}, {"backspace", 51},
        {"escape", 53},    {"esc", 53},    {"forwarddelete", 117},
        {"home", 115},     {"end", 119},   {"pageup", 116},
        {"pagedown", 121}, {"left", 123},  {"right", 124},
        {"down", 125},     {"up", 126},    {"f1", 122},
        {"f2", 120},       {"f3", 99},     {"f4", 118},
        {"f5", 96},        {"f6", 97},     {"f7", 98},
        {"f8", 100},       {"f9", 101},    {"f10", 109},
        {"f11", 103},      {"f12", 111}};
    return k;
}

// Flags without a counterpart here are dropped, fn among them, so holding fn does not keep a hot
// key from matching.
std::uint32_t carbonModifiers(std::uint64_t flags) {
    std::uint32_t m = 0;
    if (flags & evflag::Command) m |= hotkeymod::Command;
    if (flags & evflag::Shift) m |= hotkeymod::Shift;
    if (flags & evflag::Option) m |= hotkeymod::Option;
    if (flags & evflag::Control) m |= hotkeymod::Control;
    return m;
}

json eventJson(const Event &e) {
    json f = json::object();
    // JSON object keys are strings, so the field numbers are written as decimal text.
    for (auto &[k, v] : e.fields)
        f[std::to_string(k)] = v;
    json o = {{"type", static_cast<std::uint32_t>(e.type)},
              {"at", {e.location.x, e.location.y}},
              {"flags", e.flags},
              {"fields", f}};
    if (!e.unicode.empty()) o["text"] = Model::utf8(e.unicode);
    return o;
}
} // namespace

// Reads a combination such as "cmd+shift+4" into a key code and flags, here 21 with Command and
// Shift. Modifiers add up in whatever order they stand; if several keys are named, the last one
// wins. One unknown part makes the whole text fail. The layout matters only for single characters,
// since named keys have fixed codes.
std::optional<std::pair<std::uint16_t, std::uint64_t>> parseKeys(const KeyTable &layout,
                                                                 const std::string &keys) {
    std::uint64_t flags = 0;
    std::string rest = keys;
    std::optional<std::uint16_t> code;
    std::size_t start = 0;
    // With "<=" a trailing plus still yields one empty part, which is refused below: "cmd+" fails
    // instead of passing as "cmd".
    while (start <= rest.size()) {
        auto plus = rest.find('+', start);
        // "cmd++" names the plus key.
        if (plus == start && plus + 1 == rest.size()) plus = std::string::npos;
        std::string part =
            rest.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        // Lower-casing means a capital letter does not ask for shift: "cmd+A" equals "cmd+a". The
        // cast to unsigned char is needed because tolower is undefined for negative values, which
        // UTF-8 bytes can be.
        std::string low = part;
        for (auto &c : low)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (low == "cmd" || low == "command")
            flags |= evflag::Command;
        else if (low == "ctrl" || low == "control")
            flags |= evflag::Control;
        else if (low == "alt" || low == "opt" || low == "option")
            flags |= evflag::Option;
        else if (low == "shift")
            flags |= evflag::Shift;
        else if (low == "fn")
            flags |= evflag::SecondaryFn;
        else if (namedKeys().count(low))
            code = namedKeys().at(low);
        else {
            // What is left must be exactly one UTF-16 unit. This refuses unknown words, an empty
            // part and characters that need a surrogate pair.
            auto u = Model::utf16(low);
            if (u.size() != 1) return std::nullopt;
            auto k = layout.keyFor(u[0]);
            if (!k) return std::nullopt;
            code = k->first;
            // A shifted character brings its shift along: "cmd+?" on the US table is code 44 with
            // Command and Shift.
            if (k->second) flags |= evflag::Shift;
        }
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    if (!code) {
        // Modifiers alone: a bare press of the last one named.
        if (!flags) return std::nullopt;
        return std::make_pair(kNoKey, flags);
    }
    return std::make_pair(*code, flags);
}

// --- keyboard ---

SimKeyboard::SimKeyboard(Model &m)
    : m_(m), observers_(std::make_shared<std::map<ObserverId, std::function<void()>>>()) {
    // The model holds this callback, so it gets only a weak pointer: once the keyboard is gone, a
    // late layout change finds nothing to call.
    std::weak_ptr<std::map<ObserverId, std::function<void()>>> weak = observers_;
    m_.layoutChanged = [weak](Deferred &d) {
        d.push_back([weak] {
            if (auto obs = weak.lock()) {
                // The loop runs over a copy, so an observer may add or remove observers without
                // disturbing it. One removed by an earlier callback is still called in this round.
                auto copy = *obs;
                for (auto &[id, fn] : copy)
                    fn();
            }
        });
    };
}
std::string SimKeyboard::currentLayoutId() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.layout;
}
std::optional<std::u16string> SimKeyboard::translate(std::uint16_t keyCode, std::uint64_t flags) {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.keys.translate(keyCode, flags);
}
KeyboardLayout::ObserverId SimKeyboard::observe(std::function<void()> fn) {
    std::lock_guard lock(m_.mu);
    auto id = next_++;
    (*observers_)[id] = std::move(fn);
    return id;
}
void SimKeyboard::removeObserver(ObserverId id) {
    std::lock_guard lock(m_.mu);
    observers_->erase(id);
}

// --- hot keys ---

SimHotKeys::SimHotKeys(Model &m) : m_(m) {
    // Called with the model's mutex held; true means the event is used up and the caller must not
    // deliver it further. Only the key-down is matched, so the key-up still goes on to the app.
    // Modifiers must match exactly: a hot key for Command does not fire with Command and Shift. A
    // registered key is used up even when no handler is installed.
    m_.hotKeyPress = [this](const Event &e, Deferred &d) {
        if (e.type != EventType::KeyDown) return false;
        auto code = static_cast<std::uint32_t>(e.field(evfield::KeyboardEventKeycode));
        auto mods = carbonModifiers(e.flags);
        for (auto &[ref, k] : keys_)
            if (k.code == code && k.mods == mods) {
                // Each handler hears of each hot key and tells them apart by signature and id. The
                // call is queued with its own copies, because it runs after the mutex is released
                // and the handler or key may be removed by then.
                for (auto &[h, fn] : handlers_) {
                    auto f = fn;
                    auto sig = k.sig;
                    auto id = k.id;
                    d.push_back([f, sig, id] { f(sig, id); });
                }
                return true;
            }
        return false;
    };
}
core::Expected<HotKeyService::HandlerRef, int>
SimHotKeys::installHandler(std::function<void(std::uint32_t, std::uint32_t)> fn) {
    HandlerRef out = 0;
    std::lock_guard lock(m_.mu);
    // A non-zero status in the model makes the call fail with that very status, and nothing is
    // stored.
    if (m_.helper.handlerStatus) return core::unexpected(m_.helper.handlerStatus);
    out = next_++;
    handlers_[out] = std::move(fn);
    return out;
}
void SimHotKeys::removeHandler(HandlerRef ref) {
    std::lock_guard lock(m_.mu);
    handlers_.erase(ref);
}
// Only key code and modifiers decide whether a combination is taken; the same pair with another
// signature or id is refused too. Unregistering the first one frees it.
core::Expected<HotKeyService::HotKeyRef, int> SimHotKeys::registerHotKey(std::uint32_t keyCode,
                                                                         std::uint32_t modifiers,
                                                                         std::uint32_t signature,
                                                                         std::uint32_t id) {
    HotKeyRef out = 0;
    std::lock_guard lock(m_.mu);
    if (m_.helper.hotKeyStatus) return core::unexpected(m_.helper.hotKeyStatus);
    for (auto &[r, k] : keys_)
        if (k.code == keyCode && k.mods == modifiers)
            return core::unexpected(-9878); // already taken
    // The counter is shared with installHandler, so a hot key and a handler never get the same
    // number.
    out = next_++;
    keys_[out] = {keyCode, modifiers, signature, id};
    return out;
}
void SimHotKeys::unregisterHotKey(HotKeyRef ref) {
    std::lock_guard lock(m_.mu);
    keys_.erase(ref);
}

// --- events ---

SimEvents::SimEvents(Model &m)
    : m_(m), monitors_(std::make_shared<std::map<MonitorId, Monitor>>()) {
    // Weak for the same reason as the keyboard's observers: the model's callback must not keep the
    // monitors alive.
    std::weak_ptr<std::map<MonitorId, Monitor>> weak = monitors_;
    m_.deliverToMonitors = [weak](const Event &e, Deferred &d) {
        // The event is captured by value, since the monitors run later, when the caller's event
        // may be gone.
        d.push_back([weak, e] {
            auto mons = weak.lock();
            if (!mons) return;
            auto copy = *mons;
            // The range check comes before the mask bit: a 64-bit mask has no bit for a type of 64
            // or more, and shifting that far would be undefined.
            for (auto &[id, mon] : copy)
                if (static_cast<std::uint32_t>(e.type) < 64 && (mon.mask & eventMaskBit(e.type)))
                    mon.fn(e);
        });
    };
}
std::optional<EventSource> SimEvents::createSource(std::int64_t userData) {
    std::lock_guard lock(m_.mu);
    if (!m_.helper.eventSource) return std::nullopt;
    return EventSource{userData};
}
// Work queued on the main loop or a tap's loop holds alive_ weakly: it ends with this.
SimEvents::~SimEvents() = default;
// Sends an event the way the system would: first the taps, then a matching hot key, then the app,
// then the monitors. An event dropped by a tap is logged as dropped and goes no further; one taken
// by a hot key reaches neither app nor monitors. Unlike deliverUser, this changes neither flags_
// nor the noted input times, so a posted event does not count as the user's here.
void SimEvents::post(EventTapLocation where, const Event &e) {
    Event copy = e;
    if (copy.timestamp == 0) copy.timestamp = m_.sched.now();
    // The taps answer first, without the desktop's lock.
    const bool passes = throughTaps(copy);
    // Callbacks gathered under the lock are kept outside its block, so flush can run them once the
    // mutex is free.
    Deferred d;
    {
        std::lock_guard lock(m_.mu);
        json entry = eventJson(e);
        entry["kind"] = "post";
        entry["route"] = where == EventTapLocation::HID ? "hid" : "session";
        if (!passes) entry["dropped"] = true;
        m_.logEntry(entry);
        if (passes && !(m_.hotKeyPress && m_.hotKeyPress(copy, d))) {
            m_.input(copy, 0, d);
            if (m_.deliverToMonitors) m_.deliverToMonitors(copy, d);
        }
    }
    flush(m_, d);
}
// Goes straight to one process: no tap, hot key or monitor sees the event. It is logged even when
// no such app exists.
void SimEvents::postToPid(std::int32_t pid, const Event &e) {
    Deferred d;
    {
        std::lock_guard lock(m_.mu);
        json entry = eventJson(e);
        entry["kind"] = "post";
        entry["route"] = "pid";
        entry["pid"] = pid;
        m_.logEntry(entry);
        m_.input(e, pid, d);
        // Only an app that is still running is scheduled to come forward, and only after it was
        // given the event.
        if (App *a = m_.app(pid); a && !a->terminated)
            m_.comeForwardLater(*a, a->behaviour.forwardAfterPost);
    }
    flush(m_, d);
}
// The caller must hold the model's mutex, as neither this nor tapsListening nor deliverUser takes
// it, and must flush d after releasing it. The event is either delivered at once or queued for
// drain.
void SimEvents::userEvent(Event e, Deferred &d) {
    e.timestamp = m_.sched.now();
    e.setField(evfield::EventSourceStateID, 1);
    // While a tap listens (or events still wait for one) the event waits its turn, so the taps
    // answer outside the lock and in order.
    if (!pending_.empty() || tapsListening()) {
        pending_.push_back(std::move(e));
        // One drain at a time: if one is already scheduled or running, it will reach this event
        // too, and a second could overtake it.
        if (!draining_) {
            draining_ = true;
            d.push_back([this, alive = std::weak_ptr<bool>(alive_)] {
                if (alive.lock()) drain();
            });
        }
        return;
    }
    deliverUser(e, d);
}
// The last stage of a user event, after any taps; needs the mutex held. A hot key is checked first
// and ends the matter, so its key press is not noted as input to the app in front.
void SimEvents::deliverUser(const Event &e, Deferred &d) {
    if (e.type == EventType::KeyDown || e.type == EventType::KeyUp) {
        if (m_.hotKeyPress && m_.hotKeyPress(e, d)) return;
    }
    // Set only after the taps let the event through, so modifierFlags does not show a change that
    // a tap dropped.
    if (e.type == EventType::FlagsChanged) flags_ = e.flags;
    // Noted before the app takes it: a guarded write judged after this sees it.
    if (e.type == EventType::KeyDown) {
        // Keys are credited to the app that has the keyboard, presses to the owner of the window
        // under the pointer. Key-ups and moves are not noted, nor is a press where there is no
        // window.
        if (App *a = m_.keyApp()) m_.userInput[a->pid].key = e.timestamp;
    } else if (e.isMouseDown()) {
        if (auto wid = m_.windowAt(e.location))
            m_.userInput[m_.windows[*wid].pid].press = e.timestamp;
    }
    m_.input(e, 0, d);
    if (m_.deliverToMonitors) m_.deliverToMonitors(e, d);
}
// Takes one waiting event at a time: removes it under the lock, asks the taps without it, then
// delivers and flushes before fetching the next. An event that arrives meanwhile joins the queue
// and is handled by the same loop.
void SimEvents::drain() {
    for (;;) {
        Event e;
        {
            std::lock_guard lock(m_.mu);
            if (pending_.empty()) {
                // Cleared under the same lock as the empty check. Otherwise an event could be
                // queued between the two, see a drain still marked as running and wait with nobody
                // to fetch it.
                draining_ = false;
                return;
            }
            e = std::move(pending_.front());
            pending_.pop_front();
        }
        const bool passes = throughTaps(e);
        Deferred d;
        {
            std::lock_guard lock(m_.mu);
            if (passes)
                deliverUser(e, d);
            else
                m_.logEntry({{"kind", "dropped"},
                             {"type", static_cast<std::uint32_t>(e.type)},
                             {"source", "user"}});
        }
        flush(m_, d);
    }
}
// Needs the mutex held. Masks are not looked at, so a tap for mouse events makes key events wait
// as well.
bool SimEvents::tapsListening() const {
    for (auto &[id, t] : taps_)
        if (t.enabled && t.loop) return true;
    return false;
}
// True when the event may go on. The list of taps is copied under the lock and then asked one by
// one, each on its own loop, waiting for the answer; the first drop ends the round, and later taps
// never see the event. Call it without the mutex, which it takes itself. Types without a mask bit
// pass unasked.
bool SimEvents::throughTaps(const Event &e) {
    const auto type = static_cast<std::uint32_t>(e.type);
    if (type >= 64) return true;
    // Shares ownership of callback and loop, so both outlive an invalidateTap that comes while the
    // event is under way.
    struct Stop {
        TapId id;
        std::shared_ptr<TapCallback> callback;
        std::shared_ptr<RunLoop> loop;
    };
    std::vector<Stop> route;
    {
        std::lock_guard lock(m_.mu);
        for (TapId id : tapOrder_) {
            const Tap &t = taps_.at(id);
            if (t.enabled && t.loop && (t.mask & eventMaskBit(e.type)))
                route.push_back({id, t.callback, t.loop});
        }
    }
    for (auto &stop : route) {
        // Stays at pass when the tap is skipped below, so a tap that has gone cannot hold an event
        // back.
        TapAnswer answer = TapAnswer::pass;
        stop.loop->performAndWait([&] {
            {
                // Asked again on the tap's thread: a tap removed or disabled meanwhile is skipped.
                std::lock_guard lock(m_.mu);
                auto it = taps_.find(stop.id);
                if (it == taps_.end() || !it->second.enabled) return;
            }
            // The lock ended with the block above, so a callback may itself call methods that take
            // it, such as enableTap.
            answer = (*stop.callback)(e.type, e);
        });
        if (answer == TapAnswer::drop) return false;
    }
    return true;
}
std::optional<EventService::TapId> SimEvents::createSessionTap(std::uint64_t mask,
                                                               TapCallback callback) {
    double delay = 0;
    {
        // The delay is read in a block of its own, so the mutex is not held during the wait that
        // follows.
        auto reading = m_.mu.reading();
        std::lock_guard lock(reading);
        delay = m_.helper.tapDelay;
    }
    if (delay > 0) {
        // Asleep as counted off-main work: the main loop's timers keep their order meanwhile.
        Scheduler::WorkerScope scope(&m_.sched, nullptr);
        m_.sched.consume(delay);
    }
    std::lock_guard lock(m_.mu);
    if (!m_.helper.eventTap) {
        m_.logEntry({{"kind", "tap"}, {"op", "create"}, {"refused", true}});
        return std::nullopt;
    }
    TapId id = nextTap_++;
    // A new tap is enabled but has no loop, and without one it gets no events: addTapToRunLoop
    // must follow.
    taps_[id] = {mask, std::make_shared<TapCallback>(std::move(callback)), nullptr, true};
    // The newest tap is asked first. tapOrder_ and taps_ must hold the same ids, because other
    // methods look up each ordered id with at(), which throws when it is missing.
    tapOrder_.insert(tapOrder_.begin(), id);
    m_.logEntry({{"kind", "tap"}, {"op", "create"}, {"tap", id}, {"mask", mask}});
    return id;
}
void SimEvents::addTapToRunLoop(TapId tap, std::shared_ptr<RunLoop> loop) {
    std::lock_guard lock(m_.mu);
    if (auto it = taps_.find(tap); it != taps_.end()) it->second.loop = std::move(loop);
}
void SimEvents::enableTap(TapId tap, bool enable) {
    std::lock_guard lock(m_.mu);
    auto it = taps_.find(tap);
    // An unknown tap or one already in that state is left alone, so the log shows real changes
    // only.
    if (it == taps_.end() || it->second.enabled == enable) return;
    it->second.enabled = enable;
    m_.logEntry({{"kind", "tap"}, {"op", enable ? "enable" : "disable"}, {"tap", tap}});
}
bool SimEvents::tapEnabled(TapId tap) {
    std::lock_guard lock(m_.mu);
    auto it = taps_.find(tap);
    return it != taps_.end() && it->second.enabled;
}
void SimEvents::invalidateTap(TapId tap) {
    std::shared_ptr<RunLoop> loop; // let go after the lock
    std::lock_guard lock(m_.mu);
    auto it = taps_.find(tap);
    if (it == taps_.end()) return;
    // Moved out first, because the erase would otherwise release this reference while the mutex is
    // held.
    loop = std::move(it->second.loop);
    taps_.erase(it);
    std::erase(tapOrder_, tap);
    m_.logEntry({{"kind", "tap"}, {"op", "remove"}, {"tap", tap}});
}
// Disables under the lock, then tells each tap on its own loop without waiting for it. The count
// includes taps that have no loop, though these cannot be told: two enabled taps, one without a
// loop, give 2 and one notice.
int SimEvents::disableTapsByTimeout() {
    std::vector<std::pair<TapId, Tap>> hit;
    {
        std::lock_guard lock(m_.mu);
        for (auto &[id, t] : taps_)
            if (t.enabled) {
                t.enabled = false;
                m_.logEntry({{"kind", "tap"}, {"op", "timeout"}, {"tap", id}});
                hit.emplace_back(id, t);
            }
    }
    for (auto &[id, t] : hit) {
        if (!t.loop) continue;
        // A copy, not the binding itself: clang 14 cannot capture structured bindings.
        t.loop->perform([this, id = id, cb = t.callback, alive = std::weak_ptr<bool>(alive_)] {
            {
                if (!alive.lock()) return;
                std::lock_guard lock(m_.mu);
                // Asks only whether the tap still exists, not whether it is enabled: it has just
                // been disabled, and the notice is its callback's chance to call enableTap.
                if (!taps_.count(id)) return;
            }
            Event notice;
            notice.type = EventType::TapDisabledByTimeout;
            (*cb)(EventType::TapDisabledByTimeout, notice);
        });
    }
    return static_cast<int>(hit.size());
}
// Takes no lock, so the caller must hold it. Taps are listed in the order they are asked, newest
// first.
json SimEvents::tapsJson() const {
    json out = json::array();
    for (TapId id : tapOrder_) {
        const Tap &t = taps_.at(id);
        out.push_back(
            {{"id", id}, {"mask", t.mask}, {"enabled", t.enabled}, {"loop", t.loop != nullptr}});
    }
    return out;
}
UserInputTimes SimEvents::userInputTo(std::int32_t pid) {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    auto it = m_.userInput.find(pid);
    // A process the user has not touched gets default times, not an error.
    return it == m_.userInput.end() ? UserInputTimes{} : it->second;
}
std::optional<EventService::UserChoice> SimEvents::lastUserChoice() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    if (!m_.lastChoice) return std::nullopt;
    return UserChoice{m_.lastChoice->first, m_.lastChoice->second};
}
Point SimEvents::pointerLocation() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.pointer;
}
// Moves the pointer without making an event, so no tap, monitor or app hears of it.
void SimEvents::warpPointer(Point to) {
    std::lock_guard lock(m_.mu);
    m_.logEntry({{"kind", "warp"}, {"to", {to.x, to.y}}});
    m_.pointer = to;
}
void SimEvents::associateMouseAndCursor(bool connected) {
    std::lock_guard lock(m_.mu);
    m_.logEntry({{"kind", "associate"}, {"connected", connected}});
}
// The flags of the last modifier change the user made, not those of posted events.
std::uint64_t SimEvents::modifierFlags() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return flags_;
}
EventService::MonitorId SimEvents::addGlobalMonitor(std::uint64_t mask,
                                                    std::function<void(const Event &)> fn) {
    std::lock_guard lock(m_.mu);
    auto id = next_++;
    (*monitors_)[id] = {mask, std::move(fn)};
    return id;
}
void SimEvents::removeMonitor(MonitorId id) {
    std::lock_guard lock(m_.mu);
    monitors_->erase(id);
}

// --- pasteboard ---

std::int64_t SimPasteboard::changeCount() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.changeCount;
}
std::vector<PasteboardItem> SimPasteboard::items() {
    std::lock_guard lock(m_.mu);
    return m_.pasteboard;
}
// The count rises even if the pasteboard was already empty. Refusal of writes is not checked here,
// so contents can be cleared and the write after it still fail.
std::int64_t SimPasteboard::clearContents() {
    std::lock_guard lock(m_.mu);
    m_.pasteboard.clear();
    return ++m_.changeCount;
}
// Adds to what is there instead of replacing it, so callers clear first. Clearing and writing
// count separately: from 5 the count goes to 6, then 7. An empty list also counts as a write.
bool SimPasteboard::writeItems(const std::vector<PasteboardItem> &items) {
    std::lock_guard lock(m_.mu);
    // A refused write leaves contents and count as they were, but is logged.
    if (m_.pasteboardRefusesWrites) {
        m_.logEntry({{"kind", "pasteboard"}, {"items", items.size()}, {"refused", true}});
        return false;
    }
    m_.pasteboard.insert(m_.pasteboard.end(), items.begin(), items.end());
    ++m_.changeCount;
    m_.logEntry({{"kind", "pasteboard"}, {"items", items.size()}});
    return true;
}
std::optional<std::string> SimPasteboard::string() {
    std::lock_guard lock(m_.mu);
    // Only the first item is looked at; text in a later one is not found.
    if (m_.pasteboard.empty()) return std::nullopt;
    if (auto *t = m_.pasteboard.front().data(kPlainTextType)) return *t;
    return std::nullopt;
}
bool SimPasteboard::setString(const std::string &text) {
    std::lock_guard lock(m_.mu);
    if (m_.pasteboardRefusesWrites) {
        m_.logEntry({{"kind", "pasteboard"}, {"items", 1}, {"refused", true}});
        return false;
    }
    // Appended like any other item: after "a" and then "b" without clearContents between them,
    // string() still returns "a".
    m_.pasteboard.push_back(PasteboardItem{{{kPlainTextType, text}}});
    ++m_.changeCount;
    m_.logEntry({{"kind", "pasteboard"}, {"items", 1}});
    return true;
}

} // namespace tarn::platform::sim
