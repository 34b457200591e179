#pragma once

// The simulated desktop's state and behaviour. Internal to src/platform/sim.

#include "platform/Accessibility.h"
#include "platform/Events.h"
#include "platform/Pasteboard.h"
#include "platform/Runtime.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"

#include <nlohmann/json.hpp>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarn::platform::sim {

using nlohmann::json;

// A scene problem: the place ("apps[0].windows[1]") and what is wrong.
struct SceneError {
    std::string message;
};

// Scenes nest at most this many JSON levels (an element adds two: itself and its "children").
// The reader walks elements recursively; the bound keeps it far from the stack's end.
inline constexpr std::size_t kMaxSceneDepth = 512;
// A scene file larger than this is not read.
inline constexpr std::size_t kMaxSceneBytes = 256u << 20;

inline constexpr std::uint64_t kSystemWideId = 1;

// How an app treats a write of one attribute: it may drop it, reshape it or apply it late.
struct WriteRule {
    bool ignore = false;
    double delay = 0;
    std::string format; // "", "upper", "lower", "trim", "digits"
    std::optional<std::size_t> maxLength;
};

struct Node {
    std::uint64_t id = 0;
    std::int32_t pid = 0;
    std::uint64_t parent = 0;            // 0 for an application node
    std::vector<std::uint64_t> children; // may name any node (references, self-cycles)
    std::string sceneId;
    std::map<std::string, AttrValue, std::less<>> attrs;        // by full name; frame as "AXFrame"
    std::optional<std::set<std::string, std::less<>>> settable; // none: defaults by role
    std::map<std::string, int, std::less<>> errors;             // reads and writes
    std::map<std::string, int, std::less<>> writeErrors;        // writes only
    std::map<std::string, int, std::less<>> actionErrors;
    std::map<std::string, WriteRule, std::less<>> writeRules;
    std::vector<std::string> actions;
    json onPress; // effect of "AXPress"
    json onRightClick, onDoubleClick, onReturn;
    double actionDelay = 0;      // seconds an action takes before it lands
    bool enabledInFront = false; // enabled only while its app is in front
    bool closesOnPress = false;  // a sheet that any press inside closes
    std::string selection;       // "", "single" or "multiple"
    bool open = true;            // shown (a sheet or window not yet opened is false)
    bool alive = true;           // false once closed: reads give InvalidUIElement
    bool stale = false;          // answers InvalidUIElement although listed
    std::uint32_t windowId = 0;  // for a window's root element
    bool isApp = false;
    std::uint64_t remoteId = 0;
};

// The node's "AXFrame", if it has one.
std::optional<Rect> frameOf(const Node &n);

// `to` holds `from`, written over what it held: a string whose storage fits is copied without
// allocating, and one that holds the text already is left as it is (listings mostly repeat the
// last one's names).
// Inline: a listing of a thousand windows assigns each one's names.
inline void assignKept(std::optional<std::string> &to, const std::string &from) {
    if (!to)
        to.emplace(from);
    else if (*to != from)
        to->assign(from);
}

// What the window list and the hit tests read comes first, side by side: a listing of a
// thousand windows then reads fewer cache lines of each.
struct Window {
    std::uint32_t id = 0;
    std::int32_t pid = 0;
    int space = 1;
    // The helper's own overlay windows.
    bool overlay = false, allSpaces = false, ignoresMouse = true;
    bool minimized = false;
    Rect frame;
    std::int64_t layer = 0;
    double alpha = 1;
    bool listsLayer = true, listsAlpha = true; // false: the window list leaves the key out
    bool open = true;
    std::uint64_t root = 0;
    std::optional<std::string> title; // window-list name; none: the root's AXTitle
    std::vector<std::uint64_t> shell; // what a window shows while its app's tree is off
    Image content;
    struct Fade {
        double from, to, start, duration;
    };
    std::optional<Fade> fade;
    std::uint64_t fadeSerial = 0;
};

struct Behaviour {
    double latency = 0;       // seconds per accessibility call
    bool responds = true;     // false: every call times out
    std::string quit = "now"; // "now", "later", "never", "ask" (a save sheet)
    double quitDelay = 1;
    std::string tree = "on"; // "on", "manual", "enhanced", "flag", "off"
    bool activatesOnLaunch = false;
    double contentDelay = 0;
    double activationDelay = 0; // helper-asked activations land this much later
    bool refusesActivation = false;
    bool ignoresFrontmostWrite = false;
    // Seconds after which the app comes forward by itself after a press, a post or a launch.
    std::optional<double> forwardAfterPress, forwardAfterPost, forwardAfterLaunch;
    std::optional<double> showsAfter; // a hidden launch shows itself this much later
    // Seconds after a ⌘V before the app reads the clipboard and pastes into its focused field.
    double pasteDelay = 0;
};

// A bundle's code: its signing identity and how its signature check goes.
struct CodeDef {
    std::optional<std::string> team;
    std::optional<std::vector<std::uint8_t>> cdhash;
    bool valid = true;
    bool unreadable = false; // the signing information cannot be read
    double checkSeconds = 0; // how long the signature check takes on the desktop's clock
};

// What the system tells of any process beside its parent: its arguments, its audio and its
// power assertions.
struct ProcessInfo {
    std::vector<std::string> args;
    bool argsUnreadable = false;
    std::optional<bool> audioOutput, audioInput; // both absent: no audio object
    std::vector<std::string> powerAssertions;
};

// A process that is no app (a renderer child, a daemon).
struct Proc : ProcessInfo {
    std::int32_t pid = 0, parentPid = 1;
    std::string name;
};

struct App : ProcessInfo {
    std::int32_t pid = 0;
    std::int32_t parentPid = 1;
    std::string name, bundleId, path;
    ActivationPolicy policy = ActivationPolicy::Regular;
    bool hidden = false, terminated = false, finishedLaunching = true;
    std::optional<double> launchDate;
    std::vector<std::string> frameworks, executables;
    json info = json::object();
    Behaviour behaviour;
    std::optional<CodeDef> runningCode; // none: the code it runs cannot be read
    std::uint64_t saveSheet = 0;        // the sheet its quit opened, while open
    json sceneDesc = json::object();    // the app as the scene first gave it, for a relaunch
    std::uint64_t node = 0;             // the application element
    std::uint64_t menuBar = 0;
    std::uint64_t focused = 0;
    bool treeSwitchedOn = false;
    bool manualSet = false, enhancedSet = false; // the switches as last written
    std::map<std::string, std::string> environment;
    json behaviourScene = json::object(); // kept so a relaunch behaves the same
    double treeVisibleAt = 0;             // monotonic time the content appears
    std::uint64_t nextRemoteId = 0;
};

struct Installed {
    std::string path, bundleId, name;
    std::vector<std::string> frameworks, executables;
    json info = json::object();
    json app; // the app's scene when launched (windows, behaviour, …)
    double launchDelay = 0;
    std::optional<std::string> launchError;
};

struct ScreenDef {
    std::uint32_t id = 1;
    Rect frame{0, 0, 1512, 982}; // global top-left
    Rect visible{0, 33, 1512, 880};
    double scale = 1;
};

struct HelperDef {
    std::int32_t pid = 900, parentPid = 899;
    bool trusted = true, screenRecording = true, locked = false, onConsole = true;
    bool displayAsleep = false, eventSource = true;
    bool eventTap = true; // false: the system refuses every event tap
    // How long the system takes to make an event tap; the thread asking waits that long in
    // virtual time, so a test runs past it before it ends.
    double tapDelay = 0;
    int hotKeyStatus = 0, handlerStatus = 0;
    bool windowNumberLookup = true, remoteTokenLookup = true, listImage = true, hwCapture = true;
};

// What a key code types: plain and with shift; 0 types nothing (a dead key, a function key).
struct KeyCap {
    char16_t plain = 0, shifted = 0;
    friend bool operator==(const KeyCap &, const KeyCap &) = default;
};
struct KeyTable {
    std::string id;
    std::array<KeyCap, 128> keys{};
    // The key code and shift state that type a character; none when no key does.
    std::optional<std::pair<std::uint16_t, bool>> keyFor(char16_t c) const;
    std::optional<std::u16string> translate(std::uint16_t code, std::uint64_t flags) const;
    static KeyTable builtIn(const std::string &id);
};

// Work to do once the model's lock is released (notifications, monitors, callbacks).
using Deferred = std::vector<std::function<void()>>;

// The model's lock. It counts the holds that may have changed the model: every ordinary hold
// does when it ends. A hold taken through reading() promises to leave the windows, their order,
// the apps' visibility and the Space as they are (accessibility reads: they may add a window's
// shell elements, nothing a hit test looks at), so the window under a point worked out in one
// holds until the next ordinary hold ends.
class ModelMutex {
public:
    void lock() { m_.lock(); }
    void unlock() {
        if (!hitUnchanged_) ++changes_;
        hitUnchanged_ = false;
        m_.unlock();
    }
    bool try_lock() { return m_.try_lock(); }
    // Within an ordinary hold: it changed only what no hit test looks at (a window that lets
    // the mouse through), so it does not count.
    void leftHitsAlone() { hitUnchanged_ = true; }

    class Reading {
    public:
        explicit Reading(ModelMutex &m) : m_(m) {}
        void lock() {
            m_.m_.lock();
            m_.reading_ = true;
        }
        void unlock() {
            m_.reading_ = m_.hitUnchanged_ = false;
            m_.m_.unlock();
        }

    private:
        ModelMutex &m_;
    };
    Reading reading() { return Reading(*this); }

    // Under the lock: the holds that ended so far, and whether this one only reads.
    std::uint64_t changes() const { return changes_; }
    bool onlyReading() const { return reading_; }

private:
    std::mutex m_;
    std::uint64_t changes_ = 0;
    bool reading_ = false, hitUnchanged_ = false;
};

class Model {
public:
    explicit Model(Scheduler &s) : sched(s) {
        // The system-wide element answers like any other element.
        nodes[kSystemWideId].id = kSystemWideId;
    }
    ~Model() { *alive = false; }
    Model(const Model &) = delete;

    Scheduler &sched;
    mutable ModelMutex mu;

    // --- state (guarded by mu) ---
    std::unordered_map<std::uint64_t, Node> nodes;
    std::unordered_map<std::string, std::uint64_t> byScene;
    std::vector<App> apps; // workspace order
    std::map<std::uint32_t, Window> windows;
    std::vector<std::uint32_t> zorder; // front to back
    // appWindows' index: each app's windows in the z-order it was built from.
    mutable std::vector<std::uint32_t> indexedOrder_;
    mutable std::unordered_map<std::int32_t, std::vector<std::uint32_t>> windowsByPid_;
    // inOrder's windows, kept while the z-order is the one they were taken in and no window went
    // (a map's elements stay where they are until erased); each window by number, so that a new
    // order (the agent cursor's overlay moves with every frame) is taken without a tree walk
    // per window.
    // Beside each window its root element, kept under the root's number: nodes are never
    // erased, so the address holds until the window is given a new root.
    struct Placed {
        Window *window = nullptr;
        std::uint64_t rootId = 0;
        Node *root = nullptr;
    };
    // windowAt's last answer for any owner, kept while holds only read: a step asks for the
    // window under its point several times, and the answer lies under every window above it.
    struct HitMemo {
        std::uint64_t changes = 0;
        bool kept = false;
        Point at;
        std::optional<std::uint32_t> window;
    };
    HitMemo hitMemo_;
    std::vector<Placed> ordered_;
    std::vector<std::uint32_t> orderedFor_;
    std::unordered_map<std::uint32_t, Placed> windowAddress_;
    std::uint64_t windowsErased_ = 0, orderedErased_ = 0;
    // Each app's place in `apps`, by pid and then workspace order. Apps are only ever added, so
    // the index holds while their number does; a look-up checks the pid it lands on besides.
    mutable std::vector<std::pair<std::int32_t, std::uint32_t>> appIndex_;
    std::vector<Installed> installed;
    std::vector<ScreenDef> screens{ScreenDef{}};
    PreferenceValue dockOrientation = std::string("bottom");
    std::int32_t dockPid = 0;
    // The app the user's next click on the Dock, or his next ⌘⇥, brings forward (user input
    // steps "dock" and "switcher"); nothing when the press never reaches the desktop.
    std::int32_t dockClickFor = 0;
    std::int32_t switcherFor = 0;
    int currentSpace = 1;
    Point pointer{756, 491};
    std::string layout = "com.apple.keylayout.German";
    KeyTable keys = KeyTable::builtIn(layout);
    std::int32_t keyFocus = 0; // the app holding keyboard focus when not the front app
    bool pasteboardRefusesWrites = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    HelperDef helper;
    std::vector<PasteboardItem> pasteboard;
    std::int64_t changeCount = 1;
    std::map<std::string, std::vector<std::string>> urlHandlers;
    std::map<std::string, std::string> openers; // file extension → bundle path
    std::vector<Proc> processes;                // the processes that are no apps
    std::map<std::string, CodeDef> code;        // by resolved bundle path
    std::map<std::string, std::string> links;   // symbolic links: path → target
    bool processTableUnreadable = false, audioUnreadable = false, powerUnreadable = false;
    std::int32_t front = 0;
    // The user's own key and mouse presses, by the app they reached.
    std::map<std::int32_t, UserInputTimes> userInput;
    std::optional<std::pair<std::int32_t, double>> lastChoice; // pid, when
    // The user's own input chose the app: noted in its record and as the last choice.
    void userChose(std::int32_t pid, double at);
    std::vector<std::int32_t> activationOrder; // most recent first
    double defaultTimeout = 6.0;
    std::uint64_t nextNodeId = 2;
    std::uint32_t nextWindowId = 5000;
    std::uint64_t pressedElement = 0; // mouse down target until the up
    Point pressedAt;
    bool dragged = false; // a drag event came between the down and the up
    // The newest SimDesktop::kMaxLogEntries entries; older ones are dropped, so a desktop under
    // load for hours keeps its size. Entries are counted from 0 over the whole run.
    std::deque<json> logEntries;
    std::uint64_t logDropped = 0; // the number of the oldest entry kept
    std::uint64_t logSeen = 0;    // state() has reported entries before this number

    // Observers registered by the services; called without the lock.
    std::function<void(const WorkspaceNotification &, Deferred &)> notify;
    std::function<void(const Event &, Deferred &)> deliverToMonitors;
    std::function<bool(const Event &, Deferred &)> hotKeyPress; // true when consumed
    std::function<void(Deferred &)> layoutChanged;

    // --- lookups (lock held) ---
    Node *node(std::uint64_t id);
    // The first app in workspace order with this pid, quit or not; found through appIndex_, so
    // that an accessibility call for the last of many apps does not walk them all.
    App *app(std::int32_t pid);
    Window *windowOf(const Node &n); // the window holding a node
    const App *liveApp(std::int32_t pid) const;
    // appIndex_'s entries for a pid (none: an empty range), the index brought up to date first.
    std::pair<const std::pair<std::int32_t, std::uint32_t> *,
              const std::pair<std::int32_t, std::uint32_t> *>
    appsWithPid(std::int32_t pid) const;
    // The apps alive, by pid: one look-up each for a walk over many windows.
    std::unordered_map<std::int32_t, const App *> liveApps() const;
    bool windowOnScreen(const Window &w) const;
    // The same with the window's app already looked up (nullptr: none alive).
    bool windowOnScreen(const Window &w, const App *liveApp) const;
    bool treeVisible(const App &a) const;
    std::vector<std::uint32_t> appWindows(std::int32_t pid, bool currentSpaceOnly) const;
    // Every window of one app, open or not, in z-order (an index kept while the order holds).
    const std::vector<std::uint32_t> &zorderOf(std::int32_t pid) const;
    // Every window, front to back, without a look-up by number per window.
    const std::vector<Placed> &inOrder();
    // The root element of inOrder()'s window at `i` (nullptr: none), without a look-up by number
    // while the window keeps its root.
    Node *placedRoot(std::size_t i);
    // Takes a window out of the z-order and the window table.
    void eraseWindow(std::uint32_t id);
    RunningApp running(const App &a) const;
    // The same written over `into`, its strings' storage reused.
    void running(const App &a, RunningApp &into) const;
    // The element under a point: the deepest open element with a frame holding it, in the
    // topmost on-screen window there (of one app when pid is not 0).
    std::uint64_t hitTest(Point p, std::int32_t onlyPid = 0);
    std::optional<std::uint32_t> windowAt(Point p, std::int32_t onlyPid = 0);

    // --- behaviour (lock held; deferred work collected) ---
    AttrValue read(Node &n, std::string_view name);
    const std::vector<std::uint64_t> &shellOf(Window &w);
    std::vector<std::string> attributeNames(Node &n);
    bool settable(Node &n, std::string_view name);
    int write(Node &n, std::string_view name, const AttrValue &v, Deferred &d, bool late = false);
    int perform(Node &n, std::string_view action, Deferred &d);
    void runEffect(App &a, const json &effect, Deferred &d, Node *source = nullptr);
    void runPressed(App &a, Node &n, Deferred &d); // the press effect and a sheet's closing
    void activate(std::int32_t pid, bool byHelper, Deferred &d);
    // An activation the helper asks for: the app may refuse it, ignore an "AXFrontmost" write
    // or come forward late. `via` is "workspace", "frontmost" or "open".
    void requestActivation(App &a, const char *via, Deferred &d);
    // Runs `fn` under the lock `seconds` later on the desktop's clock, unless the model is gone.
    void later(double seconds, std::function<void(Deferred &)> fn);
    void comeForwardLater(App &a, const std::optional<double> &after);
    App *keyApp();
    void setHidden(App &a, bool hidden, Deferred &d);
    void terminate(App &a, Deferred &d);
    // The polite quit: the app goes at once, later, never, or asks to save first.
    void requestQuit(App &a, Deferred &d);
    // The user's answer to a save sheet: "save" and "discard" quit, "cancel" keeps the app.
    std::optional<std::string> answerSaveSheet(std::int32_t pid, const std::string &answer,
                                               Deferred &d);
    bool saveSheetOpen(const App &a) const;
    // A path with the scene's symbolic links followed and "." and ".." taken out.
    std::string resolve(const std::string &path) const;
    // The code on disk at a path (links followed); nullptr without an entry.
    const CodeDef *codeAt(const std::string &path) const;
    // The code a process starts with: its bundle's code on disk (unsigned without an entry).
    CodeDef launchCode(const std::string &path) const;
    const ProcessInfo *processInfo(std::int32_t pid) const;
    void switchSpace(int to, Deferred &d);
    void closeNode(std::uint64_t id);
    void focus(App &a, std::uint64_t nodeId);
    // Input that reaches apps: the user's, the helper's HID posts (pid 0) and pid posts.
    void input(const Event &e, std::int32_t toPid, Deferred &d);
    void typeInto(App &a, const Event &e, Deferred &d);
    Node *menuItemFor(App &a, const Event &e);
    void insertText(Node &n, const std::u16string &text);
    // ⌘V as the app handles it: the clipboard's text, as it is then, into the focused field.
    void paste(App &a);
    void setClipboardText(const std::string &text);
    void logEntry(json entry);

    // --- scene ---
    void load(const json &scene);                 // throws SceneError
    void apply(const json &partial, Deferred &d); // throws SceneError; caller copies first
    json dump();
    App &addApp(const json &appDesc, const std::string &path, std::optional<std::int32_t> pid);

    static std::u16string utf16(const std::string &s);
    static std::string utf8(const std::u16string &s);
    static json valueJson(const AttrValue &v, const Model *m);
};

// Scene-format JSON of a code entry and of a process's facts (added to `o`).
json codeJson(const CodeDef &c);
void processJson(json &o, const ProcessInfo &p);

} // namespace tarn::platform::sim
