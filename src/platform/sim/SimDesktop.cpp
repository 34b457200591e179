// Builds the simulated desktop from a scene and serves its test-facing operations.

#include "platform/sim/SimDesktop.h"
#include "core/Bounded.h"
#include "core/ContentProbe.h"
#include "platform/sim/ControlServer.h"
#include "platform/sim/Model.h"
#include "platform/sim/Services.h"

#include <algorithm>
#include <cstdlib>

namespace tarn::platform::sim {

// Builds a simulated desktop from a scene and runs every service on one shared Model, so a change
// made through one is seen by the others. The factories parse the text, load the model and return
// either a desktop or an error message. The helper under test reaches the services through
// platform() or the accessors, while tests use the remaining operations to inject input, change
// the scene and read state back as JSON. Operations that touch the model directly hold its mutex;
// those that change the scene or inject input gather follow-up work in a Deferred and flush it
// after unlocking.
struct SimDesktop::Services {
    explicit Services(Model &m)
        : capture(m), ax(m), windows(m, capture), screens(m), workspace(m), processes(m), events(m),
          hotKeys(m), keyboard(m), pasteboard(m), overlays(m), items(m), codeSigning(m) {}
    // Must stay declared before windows: members are initialised in declaration order, and windows
    // is constructed with a reference to capture.
    SimCapture capture;
    SimAccessibility ax;
    SimWindowServer windows;
    SimScreens screens;
    SimWorkspace workspace;
    SimProcesses processes;
    SimEvents events;
    SimHotKeys hotKeys;
    SimKeyboard keyboard;
    SimPasteboard pasteboard;
    SimOverlays overlays;
    SimItems items;
    SimCodeSigning codeSigning;
};

// The services are built on *model_, so model_ has to be initialised before services_.
SimDesktop::SimDesktop(Scheduler &scheduler)
    : scheduler_(scheduler), model_(std::make_unique<Model>(scheduler)),
      services_(std::make_unique<Services>(*model_)) {}

// The control server was given a reference to this desktop, so it goes first, while the model and
// the services still exist.
SimDesktop::~SimDesktop() {
    control_.reset();
}

// A SceneError becomes the returned message, and the half-loaded desktop is destroyed with d. The
// lock sits inside the try block so that it is released before d, which owns the mutex, goes away.
std::variant<std::unique_ptr<SimDesktop>, std::string> SimDesktop::fromScene(const json &scene,
                                                                             Scheduler &scheduler) {
    std::unique_ptr<SimDesktop> d(new SimDesktop(scheduler));
    try {
        std::lock_guard lock(d->model_->mu);
        d->model_->load(scene);
    } catch (const SceneError &e) {
        return e.message;
    }
    return d;
}

namespace {
// The scene's JSON, or where and why it is broken: a hand-written file needs the place of its
// typo, not just the verdict.
std::variant<json, std::string> parseSceneJson(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::parse_error &e) {
        // `byte` counts from 1 and points at the character that broke the parse.
        const std::size_t at = e.byte == 0 ? 0 : std::min<std::size_t>(e.byte - 1, text.size());
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < at; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ++column; // a character, not each byte of it
            }
        }
        std::string why = e.what();
        // The library's own head ("[json.exception…] parse error at …: ") says nothing more.
        if (auto colon = why.find(": "); colon != std::string::npos) why.erase(0, colon + 2);
        return "not valid JSON at line " + std::to_string(line) + ", column " +
               std::to_string(column) + ": " + why;
    }
}
} // namespace

// Syntax errors get the prefix "scene: "; errors from loading the scene are passed on unchanged.
std::variant<std::unique_ptr<SimDesktop>, std::string>
SimDesktop::fromSceneText(std::string_view text, Scheduler &scheduler) {
    auto scene = parseSceneJson(text);
    if (auto *why = std::get_if<std::string>(&scene)) return "scene: " + *why;
    return fromScene(std::get<json>(scene), scheduler);
}

// An unset or empty variable selects the built-in scene. A path that cannot be used is an error
// and does not fall back to that scene.
std::variant<std::unique_ptr<SimDesktop>, std::string>
SimDesktop::fromEnvironment(Scheduler &scheduler) {
    const char *path = std::getenv("TARN_SIM_SCENE");
    if (!path || !*path) return fromSceneText(builtInScene(), scheduler);
    // Only a regular file of bounded size: a FIFO or a device there must not hold up the start.
    auto text = core::readRegularFile(path, kMaxSceneBytes);
    if (!text) {
        using Kind = core::FileReadError::Kind;
        switch (text.error().kind) {
        case Kind::notRegular:
            return std::string(path) + ": not a regular file";
        case Kind::tooLarge:
            // The shift turns bytes into whole MiB: a limit of 8388608 would be shown as 8.
            return std::string(path) + ": larger than " + std::to_string(kMaxSceneBytes >> 20) +
                   " MiB";
        default:
            return std::string(path) + ": cannot be read";
        }
    }
    // Parsed here rather than through fromSceneText, so that syntax and scene errors alike start
    // with the file's path.
    auto scene = parseSceneJson(*text);
    if (auto *why = std::get_if<std::string>(&scene)) return std::string(path) + ": " + *why;
    auto r = fromScene(std::get<json>(scene), scheduler);
    if (auto *msg = std::get_if<std::string>(&r)) return std::string(path) + ": " + *msg;
    return r;
}

// The struct holds plain pointers into this desktop and must not be used after it is destroyed.
// files and programs come from the caller and are passed through as they are, null included.
Platform SimDesktop::platform(Files *files, Programs *programs) {
    Platform p;
    p.scheduler = &scheduler_;
    p.ax = &services_->ax;
    p.windows = &services_->windows;
    p.workspace = &services_->workspace;
    p.events = &services_->events;
    p.hotKeys = &services_->hotKeys;
    p.pasteboard = &services_->pasteboard;
    p.screens = &services_->screens;
    p.capture = &services_->capture;
    p.keyboard = &services_->keyboard;
    p.processes = &services_->processes;
    p.overlays = &services_->overlays;
    p.items = &services_->items;
    p.codeSigning = &services_->codeSigning;
    p.files = files;
    p.programs = programs;
    return p;
}

// This and the accessors below return the same objects that platform() points to, valid as long as
// the desktop lives.
Accessibility &SimDesktop::accessibility() {
    return services_->ax;
}
WindowServer &SimDesktop::windowServer() {
    return services_->windows;
}
Workspace &SimDesktop::workspace() {
    return services_->workspace;
}
EventService &SimDesktop::events() {
    return services_->events;
}
HotKeyService &SimDesktop::hotKeys() {
    return services_->hotKeys;
}
Pasteboard &SimDesktop::pasteboard() {
    return services_->pasteboard;
}
Screens &SimDesktop::screens() {
    return services_->screens;
}
Capture &SimDesktop::capture() {
    return services_->capture;
}
KeyboardLayout &SimDesktop::keyboard() {
    return services_->keyboard;
}
CodeSigning &SimDesktop::codeSigning() {
    return services_->codeSigning;
}
Processes &SimDesktop::processes() {
    return services_->processes;
}
Overlays &SimDesktop::overlays() {
    return services_->overlays;
}

// Not a pure read: it moves logSeen forward, so each log entry is reported by one call only. Two
// readers polling it would split the events between them; log() leaves the mark alone.
json SimDesktop::state() {
    std::lock_guard lock(model_->mu);
    json s = model_->dump();
    s["front"] = model_->front;
    // The helper's overlays, front to back, with where they stand in the stacking order.
    json overlays = json::array();
    // The index runs over all windows in the stacking order, so "order" may have gaps between
    // overlays.
    for (std::size_t i = 0; i < model_->zorder.size(); ++i) {
        const Window &w = model_->windows[model_->zorder[i]];
        if (!w.overlay) continue;
        json o = {{"id", w.id},
                  {"frame", {w.frame.x, w.frame.y, w.frame.width, w.frame.height}},
                  {"level", w.layer},
                  {"alpha", overlayAlpha(*model_, w)},
                  {"visible", model_->windowOnScreen(w)},
                  {"order", i},
                  {"contentSize", {w.content.width, w.content.height}}};
        o["above"] = nullptr;
        // Finds the nearest open window further back. With an open overlay 9, closed window 4 and
        // open window 7 in that order, 9 is reported as above 7. A closed overlay, or one with
        // nothing open behind it, keeps null.
        for (std::size_t k = i + 1; w.open && k < model_->zorder.size(); ++k)
            if (const Window &below = model_->windows[model_->zorder[k]]; below.open) {
                o["above"] = below.id;
                break;
            }
        overlays.push_back(o);
    }
    s["overlays"] = overlays;
    s["pointer"] = {model_->pointer.x, model_->pointer.y};
    s["taps"] = services_->events.tapsJson();
    // Entries that left the window before a state reported them are counted, not lost unseen.
    json events = json::array();
    // logSeen, logDropped and end are positions in the whole log since the start, while logEntries
    // holds just the part after logDropped. With 100 dropped, 50 kept and logSeen at 90, end is
    // 150, eventsDropped is 10, and positions 100 to 149 are read from indexes 0 to 49.
    const std::uint64_t end = model_->logDropped + model_->logEntries.size();
    if (model_->logSeen < model_->logDropped)
        s["eventsDropped"] = model_->logDropped - model_->logSeen;
    for (std::uint64_t i = std::max(model_->logSeen, model_->logDropped); i < end; ++i)
        events.push_back(model_->logEntries[i - model_->logDropped]);
    model_->logSeen = end;
    s["events"] = std::move(events);
    return s;
}

// Returns a copy of the entries still kept, whether or not state() has reported them.
std::vector<json> SimDesktop::log() const {
    std::lock_guard lock(model_->mu);
    return {model_->logEntries.begin(), model_->logEntries.end()};
}

// All events are parsed before the first one runs, so an error in a later event leaves the earlier
// ones undone as well. The steps are put in a shared_ptr so that they can outlive this call.
std::optional<std::string> SimDesktop::user(const json &events) {
    Deferred d;
    {
        std::lock_guard lock(model_->mu);
        auto steps = parseUserInput(*model_, services_->events, events);
        if (auto *err = std::get_if<std::string>(&steps)) return *err;
        runUserInput(*model_,
                     std::make_shared<std::vector<UserStep>>(
                         std::move(std::get<std::vector<UserStep>>(steps))),
                     0, d);
    }
    flush(*model_, d);
    return std::nullopt;
}

int SimDesktop::disableTapsByTimeout() {
    return services_->events.disableTapsByTimeout();
}

std::optional<std::string> SimDesktop::apply(const json &partial) {
    Deferred d;
    {
        // Held over both the trial and the real change, so the state that was validated is the
        // state that gets changed.
        std::lock_guard lock(model_->mu);
        // Validate on a copy first, so a bad partial scene changes nothing.
        Model trial(scheduler_);
        // The trial sees only what is copied here; every other field keeps a new Model's default.
        // If Model::apply starts to check against another field, copy that one too, or the trial
        // judges by the wrong state.
        trial.nodes = model_->nodes;
        trial.byScene = model_->byScene;
        trial.apps = model_->apps;
        trial.windows = model_->windows;
        trial.zorder = model_->zorder;
        trial.installed = model_->installed;
        trial.processes = model_->processes;
        trial.code = model_->code;
        trial.links = model_->links;
        trial.nextNodeId = model_->nextNodeId;
        trial.nextWindowId = model_->nextWindowId;
        trial.currentSpace = model_->currentSpace;
        trial.front = model_->front;
        trial.dockPid = model_->dockPid;
        try {
            // Follow-up work of the trial is dropped, not flushed, as it belongs to a model that
            // is gone when this call ends.
            Deferred ignored;
            trial.apply(partial, ignored);
        } catch (const SceneError &e) {
            return e.message;
        }
        model_->apply(partial, d);
    }
    flush(*model_, d);
    return std::nullopt;
}

// The table, audio and power parts are fetched separately, and each turns into "unreadable" on its
// own without affecting the others. No lock spans the calls, so the parts may come from slightly
// different moments.
json SimDesktop::processState() {
    // Read through the service, so this is what the helper sees.
    auto &ps = services_->processes;
    json out = json::object();
    auto table = ps.processTable();
    if (!table) {
        out["table"] = "unreadable";
    } else {
        json rows = json::array();
        for (auto &e : *table) {
            json row = {{"pid", e.pid}, {"parentPid", e.parentPid}};
            auto area = ps.argumentArea(e.pid);
            // A process whose argument area is missing or does not parse keeps its row, with
            // "unreadable" in place of the arguments.
            auto parsed =
                area ? core::ProcArgs::parse(std::span<const std::uint8_t>(*area)) : std::nullopt;
            row["args"] = parsed ? json(parsed->argv) : json("unreadable");
            rows.push_back(row);
        }
        out["table"] = rows;
    }
    if (auto audio = ps.audioProcesses()) {
        json rows = json::array();
        // An unknown pid is shown as null, but an unknown output or input state is shown as false,
        // just like a known silent one.
        for (auto &a : *audio)
            rows.push_back({{"pid", a.pid ? json(*a.pid) : json(nullptr)},
                            {"output", a.runningOutput.value_or(false)},
                            {"input", a.runningInput.value_or(false)}});
        out["audio"] = rows;
    } else {
        out["audio"] = "unreadable";
    }
    if (auto power = ps.powerAssertionsByProcess()) {
        json byPid = json::object();
        // JSON object keys are strings, hence the conversion of the pid.
        for (auto &[pid, list] : *power)
            byPid[std::to_string(pid)] = list;
        out["powerAssertions"] = byPid;
    } else {
        out["powerAssertions"] = "unreadable";
    }
    return out;
}

namespace {
// Keeps two cases apart: no info at all gives "unreadable", while info without a team or hash
// gives null for that field.
json signingJson(const std::optional<SigningInfo> &info) {
    if (!info) return "unreadable";
    static const char *digits = "0123456789abcdef";
    std::string hash;
    if (info->cdhash)
        for (auto b : *info->cdhash) {
            // High half first, two digits per byte, so 0x0f becomes "0f" and keeps its leading
            // zero.
            hash += digits[b >> 4];
            hash += digits[b & 15];
        }
    return {{"team", info->team ? json(*info->team) : json(nullptr)},
            {"cdhash", info->cdhash ? json(hash) : json(nullptr)}};
}
} // namespace

// The service is asked for the signing before the model is locked here, so the signing and the
// fields below it are read at two separate moments.
json SimDesktop::diskCode(const std::string &path) {
    json out = {{"signing", signingJson(services_->codeSigning.staticInfo(path))}};
    std::lock_guard lock(model_->mu);
    out["path"] = model_->resolve(path);
    const CodeDef *c = model_->codeAt(path);
    // False also when there is no code at the path or it is unreadable. checkMs is then still the
    // code's own time in milliseconds, 0.25 seconds giving 250, or 0 without code.
    out["valid"] = c && c->valid && !c->unreadable;
    out["checkMs"] = c ? c->checkSeconds * 1000 : 0.0;
    return out;
}

json SimDesktop::runningCode(std::int32_t pid) {
    return {{"pid", pid}, {"signing", signingJson(services_->codeSigning.runningInfo(pid))}};
}

std::optional<std::string> SimDesktop::answerSaveSheet(std::int32_t pid,
                                                       const std::string &answer) {
    Deferred d;
    std::optional<std::string> err;
    {
        std::lock_guard lock(model_->mu);
        err = model_->answerSaveSheet(pid, answer, d);
    }
    // Runs on failure too, so whatever was collected before the error is still posted.
    flush(*model_, d);
    return err;
}

// An unknown scene id and a node that is no longer alive both give a default Element.
Element SimDesktop::element(std::string_view sceneId) {
    std::lock_guard lock(model_->mu);
    auto it = model_->byScene.find(std::string(sceneId));
    if (it == model_->byScene.end() || !model_->nodes[it->second].alive) return {};
    return Element(it->second, model_->nodes[it->second].pid);
}

// Reads from the model directly, without the app's latency or the trust check that the
// accessibility service applies. An unknown scene id gives null.
json SimDesktop::attribute(std::string_view sceneId, std::string_view key) {
    // Short names for common attributes; a key not listed is used as it stands, so a full name
    // such as "AXRole" works too. std::less<> allows lookup by string_view without building a
    // string.
    static const std::map<std::string, std::string, std::less<>> full = {
        {"role", "AXRole"},
        {"subrole", "AXSubrole"},
        {"title", "AXTitle"},
        {"value", "AXValue"},
        {"focused", "AXFocused"},
        {"enabled", "AXEnabled"},
        {"selectedRange", "AXSelectedTextRange"},
        {"selectedText", "AXSelectedText"},
        {"frame", "AXFrame"}};
    std::lock_guard lock(model_->mu);
    auto it = model_->byScene.find(std::string(sceneId));
    if (it == model_->byScene.end()) return nullptr;
    Node &n = model_->nodes[it->second];
    auto f = full.find(key);
    AttrValue v = model_->read(n, f == full.end() ? std::string(key) : f->second);
    // Ranges and rectangles become plain arrays: location 3 with length 5 reads [3, 5].
    if (auto *r = v.range()) return {r->location, r->length};
    if (auto *r = v.rect()) return {r->x, r->y, r->width, r->height};
    return Model::valueJson(v, model_.get());
}

std::optional<std::string> SimDesktop::overlayPng(std::uint32_t id, const std::string &path) {
    Image content;
    {
        std::lock_guard lock(model_->mu);
        auto it = model_->windows.find(id);
        if (it == model_->windows.end() || !it->second.overlay)
            return "no overlay " + std::to_string(id);
        // Copied under the lock so that the PNG is encoded and written after its release, without
        // holding up the model during file work.
        content = it->second.content;
    }
    if (content.empty()) return "overlay " + std::to_string(id) + " has no content";
    return writePng(content, path);
}

std::int32_t SimDesktop::frontPid() {
    std::lock_guard lock(model_->mu);
    return model_->front;
}

// The old server is gone before the new one starts, so the same path can be used again. If the
// start fails, no server is left running, because control_ is set only after success.
std::optional<std::string> SimDesktop::startControl(const std::string &path) {
    control_.reset();
    auto server = std::make_unique<ControlServer>(*this, scheduler_);
    if (auto err = server->start(path)) return err;
    control_ = std::move(server);
    return std::nullopt;
}

void SimDesktop::stopControl() {
    control_.reset();
}

} // namespace tarn::platform::sim
