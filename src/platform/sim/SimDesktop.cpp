// Builds the simulated desktop from a scene and serves its test-facing operations.

#include "platform/sim/SimDesktop.h"
#include "platform/sim/ControlServer.h"
#include "platform/sim/Services.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarn::platform::sim {

struct SimDesktop::Services {
    explicit Services(Model &m)
        : capture(m), ax(m), windows(m, capture), screens(m), workspace(m), processes(m), events(m),
          hotKeys(m), keyboard(m), pasteboard(m) {}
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
};

SimDesktop::SimDesktop(Scheduler &scheduler)
    : scheduler_(scheduler), model_(std::make_unique<Model>(scheduler)),
      services_(std::make_unique<Services>(*model_)) {}

SimDesktop::~SimDesktop() {
    control_.reset();
}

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

std::variant<std::unique_ptr<SimDesktop>, std::string>
SimDesktop::fromSceneText(std::string_view text, Scheduler &scheduler) {
    json scene = json::parse(text, nullptr, false);
    if (scene.is_discarded()) return std::string("scene: not valid JSON");
    return fromScene(scene, scheduler);
}

std::variant<std::unique_ptr<SimDesktop>, std::string>
SimDesktop::fromEnvironment(Scheduler &scheduler) {
    const char *path = std::getenv("TARN_SIM_SCENE");
    if (!path || !*path) return fromSceneText(builtInScene(), scheduler);
    std::ifstream in(path);
    if (!in) return std::string(path) + ": cannot be read";
    std::stringstream ss;
    ss << in.rdbuf();
    json scene = json::parse(ss.str(), nullptr, false);
    if (scene.is_discarded()) return std::string(path) + ": not valid JSON";
    auto r = fromScene(scene, scheduler);
    if (auto *msg = std::get_if<std::string>(&r)) return std::string(path) + ": " + *msg;
    return r;
}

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
    p.files = files;
    p.programs = programs;
    return p;
}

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
Processes &SimDesktop::processes() {
    return services_->processes;
}

json SimDesktop::state() {
    std::lock_guard lock(model_->mu);
    json s = model_->dump();
    s["front"] = model_->front;
    s["pointer"] = {model_->pointer.x, model_->pointer.y};
    json events = json::array();
    for (std::size_t i = model_->logSeen; i < model_->logEntries.size(); ++i)
        events.push_back(model_->logEntries[i]);
    model_->logSeen = model_->logEntries.size();
    s["events"] = events;
    return s;
}

std::vector<json> SimDesktop::log() const {
    std::lock_guard lock(model_->mu);
    return model_->logEntries;
}

std::optional<std::string> SimDesktop::user(const json &events) {
    if (!events.is_array()) return std::string("events: expected an array");
    Deferred d;
    std::optional<std::string> error;
    {
        std::lock_guard lock(model_->mu);
        Model &m = *model_;
        auto point = [](const json &e, std::string &err) -> std::optional<Point> {
            auto it = e.find("at");
            if (it == e.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() ||
                !(*it)[1].is_number()) {
                err = "expected \"at\": [x, y]";
                return std::nullopt;
            }
            return Point{(*it)[0].get<double>(), (*it)[1].get<double>()};
        };
        for (std::size_t i = 0; i < events.size() && !error; ++i) {
            const json &e = events[i];
            std::string where = "events[" + std::to_string(i) + "]";
            if (!e.is_object() || !e.contains("kind") || !e["kind"].is_string()) {
                error = where + ": expected an object with a \"kind\"";
                break;
            }
            std::string kind = e["kind"], err;
            if (kind == "mouseMove") {
                auto p = point(e, err);
                if (!p) {
                    error = where + ": " + err;
                    break;
                }
                services_->events.userEvent(Event::mouse(nullptr, EventType::MouseMoved, *p), d);
            } else if (kind == "click") {
                auto p = point(e, err);
                if (!p) {
                    error = where + ": " + err;
                    break;
                }
                services_->events.userEvent(Event::mouse(nullptr, EventType::MouseMoved, *p), d);
                services_->events.userEvent(Event::mouse(nullptr, EventType::LeftMouseDown, *p), d);
                services_->events.userEvent(Event::mouse(nullptr, EventType::LeftMouseUp, *p), d);
            } else if (kind == "scroll") {
                auto p = point(e, err);
                if (!p) {
                    error = where + ": " + err;
                    break;
                }
                m.pointer = *p;
                auto s = Event::scroll(nullptr, e.value("dy", 0), e.value("dx", 0));
                s.location = *p;
                services_->events.userEvent(s, d);
            } else if (kind == "key") {
                auto keys = e.value("keys", std::string());
                auto parsed = parseKeys(m.layout, keys);
                if (!parsed) {
                    error = where + ": unknown key combination \"" + keys + "\"";
                    break;
                }
                auto [code, flags] = *parsed;
                if (code == 48 && flags == evflag::Command) { // ⌘⇥: back to the previous app
                    for (std::size_t k = 1; k < m.activationOrder.size(); ++k)
                        if (App *a = m.app(m.activationOrder[k]); a && !a->terminated) {
                            m.activate(a->pid, false, d);
                            break;
                        }
                }
                if (flags) services_->events.userEvent(Event::flagsChanged(nullptr, flags), d);
                auto down = Event::key(nullptr, code, true);
                down.flags = flags;
                if (auto t = SimKeyboard::translateOn(m.layout, code, flags)) down.unicode = *t;
                auto up = down;
                up.type = EventType::KeyUp;
                services_->events.userEvent(down, d);
                services_->events.userEvent(up, d);
                if (flags) services_->events.userEvent(Event::flagsChanged(nullptr, 0), d);
            } else if (kind == "type") {
                auto text = Model::utf16(e.value("text", std::string()));
                for (char16_t c : text) {
                    auto k = SimKeyboard::keyFor(m.layout, c);
                    auto down = Event::key(nullptr, k ? k->first : 0, true);
                    if (k && k->second) down.flags = evflag::Shift;
                    down.unicode = std::u16string(1, c);
                    auto up = down;
                    up.type = EventType::KeyUp;
                    services_->events.userEvent(down, d);
                    services_->events.userEvent(up, d);
                }
            } else if (kind == "activate") {
                if (!e.contains("pid") || !e["pid"].is_number_integer() ||
                    !m.app(e["pid"].get<int>())) {
                    error = where + ": unknown pid";
                    break;
                }
                m.activate(e["pid"].get<int>(), false, d);
            } else if (kind == "space") {
                if (!e.contains("to") || !e["to"].is_number_integer()) {
                    error = where + ": expected \"to\": space";
                    break;
                }
                m.switchSpace(e["to"].get<int>(), d);
            } else if (kind == "copy") {
                if (!e.contains("text") || !e["text"].is_string()) {
                    error = where + ": expected \"text\"";
                    break;
                }
                m.setClipboardText(e["text"].get<std::string>());
            } else {
                error = where + ": unknown kind \"" + kind + "\"";
            }
        }
    }
    flush(*model_, d);
    return error;
}

std::optional<std::string> SimDesktop::apply(const json &partial) {
    Deferred d;
    {
        std::lock_guard lock(model_->mu);
        // Validate on a copy first, so a bad partial scene changes nothing.
        Model trial(scheduler_);
        trial.nodes = model_->nodes;
        trial.byScene = model_->byScene;
        trial.apps = model_->apps;
        trial.windows = model_->windows;
        trial.zorder = model_->zorder;
        trial.installed = model_->installed;
        trial.nextNodeId = model_->nextNodeId;
        trial.nextWindowId = model_->nextWindowId;
        trial.currentSpace = model_->currentSpace;
        trial.front = model_->front;
        trial.dockPid = model_->dockPid;
        try {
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

Element SimDesktop::element(std::string_view sceneId) {
    std::lock_guard lock(model_->mu);
    auto it = model_->byScene.find(std::string(sceneId));
    if (it == model_->byScene.end() || !model_->nodes[it->second].alive) return {};
    return Element(it->second, model_->nodes[it->second].pid);
}

json SimDesktop::attribute(std::string_view sceneId, std::string_view key) {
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
    if (auto *r = v.range()) return {r->location, r->length};
    if (auto *r = v.rect()) return {r->x, r->y, r->width, r->height};
    return Model::valueJson(v, model_.get());
}

std::int32_t SimDesktop::frontPid() {
    std::lock_guard lock(model_->mu);
    return model_->front;
}

std::optional<std::string> SimDesktop::startControl(const std::string &path) {
    control_.reset();
    auto server = std::make_unique<ControlServer>(*this, scheduler_.io());
    if (auto err = server->start(path)) return err;
    control_ = std::move(server);
    return std::nullopt;
}

void SimDesktop::stopControl() {
    control_.reset();
}

} // namespace tarn::platform::sim
