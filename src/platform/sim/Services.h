#pragma once

// The service objects of the simulated desktop, each a thin face over the shared model.

#include "platform/Platform.h"
#include "platform/sim/Model.h"

#include <atomic>
#include <variant>

namespace tarn::platform::sim {

// Runs deferred work on the main loop, after the model's lock was released.
void flush(Model &m, Deferred &d);

class SimAccessibility final : public Accessibility {
public:
    explicit SimAccessibility(Model &m) : m_(m) {}
    bool isTrusted(bool prompt) override;
    Element systemWide() override { return Element(kSystemWideId, 0); }
    Element application(std::int32_t pid) override;
    AttrValue copyAttribute(const Element &el, std::string_view name) override;
    MultiRead copyMultiple(const Element &el, const std::vector<std::string> &names,
                           bool stopOnError) override;
    AxExpected<std::vector<std::string>> attributeNames(const Element &el) override;
    AxExpected<bool> isSettable(const Element &el, std::string_view name) override;
    int setAttribute(const Element &el, std::string_view name, const AttrValue &value) override;
    int setAttributeIf(const Element &el, std::string_view name, const AttrValue &value,
                       const WriteGuard &guard) override;
    AxExpected<std::vector<std::string>> actionNames(const Element &el) override;
    int performAction(const Element &el, std::string_view action) override;
    AxExpected<Element> elementAtPosition(const Element &root, float x, float y) override;
    AxExpected<std::int32_t> pid(const Element &el) override;

protected:
    void setDefaultTimeout(double seconds) override;

private:
    int write(const Element &el, std::string_view name, const AttrValue &value,
              const WriteGuard *guard);
    // Waits out the owning app's latency; CannotComplete when it exceeds the time-out, with
    // `lateBy` (when given) set to how much later an app that answers at all takes the message.
    int answerDelay(const Element &el, double *lateBy = nullptr);
    // Whether the guard holds for the app as it takes the write (lock held).
    bool guardHolds(const WriteGuard &guard, const App &a);
    Model &m_;
};

class SimWindowServer final : public WindowServer {
public:
    explicit SimWindowServer(Model &m, Capture &c) : m_(m), capture_(c) {}
    std::optional<std::vector<WindowInfo>> copyWindowInfo(std::uint32_t options,
                                                          std::uint32_t relativeTo) override;
    bool copyWindowInfoInto(std::uint32_t options, std::uint32_t relativeTo,
                            std::vector<WindowInfo> &into) override;
    std::int64_t windowLevel(WindowLevelKey key) const override;
    std::optional<SessionInfo> session() override;
    bool displayAsleep() override;
    bool captureAccessGranted() override;
    bool requestCaptureAccess() override;
    bool hasWindowNumberLookup() const override;
    AxExpected<std::uint32_t> windowNumber(const Element &window) override;
    bool hasRemoteTokenLookup() const override;
    std::optional<Element> elementFromRemoteToken(std::span<const std::uint8_t> token) override;
    bool hasListImage() const override;
    std::optional<Image> listImage(std::uint32_t window) override;
    bool hasHardwareCapture() const override;
    std::optional<Image> hardwareCapture(std::uint32_t window) override;

private:
    std::optional<Image> windowImage(std::uint32_t window);
    Model &m_;
    Capture &capture_;
};

class SimScreens final : public Screens {
public:
    explicit SimScreens(Model &m) : m_(m) {}
    std::vector<Screen> screens() override;
    std::uint32_t mainDisplayId() override;
    PreferenceValue dockOrientation() override;

private:
    Model &m_;
};

class SimWorkspace final : public Workspace {
public:
    explicit SimWorkspace(Model &m);
    std::vector<RunningApp> runningApplications() override;
    void runningApplicationsInto(std::vector<RunningApp> &into) override;
    void runningApplicationsWithPolicyInto(std::vector<RunningApp> &into,
                                           ActivationPolicy policy) override;
    std::optional<RunningApp>
    findApplication(const std::function<bool(const AppNames &)> &match) override;
    std::optional<RunningApp> application(std::int32_t pid) override;
    std::optional<RunningApp> frontmostApplication() override;
    std::optional<std::int32_t> frontmostPid() override;
    bool activate(std::int32_t pid) override;
    bool hide(std::int32_t pid) override;
    bool unhide(std::int32_t pid) override;
    bool terminate(std::int32_t pid) override;
    void openApplication(const std::string &path, const OpenConfiguration &config,
                         LaunchDone done) override;
    ObserverId observe(std::function<void(const WorkspaceNotification &)> fn) override;
    void removeObserver(ObserverId id) override;
    std::optional<std::vector<std::string>> listFolder(const std::string &path) override;
    std::optional<BundleFacts> bundle(const std::string &path) override;
    std::optional<Image> icon(const std::string &path, int size) override;
    std::vector<std::string> urlHandlers(const std::string &scheme) override;
    std::optional<std::string> defaultOpener(const std::string &filePath) override;

private:
    Model &m_;
    std::shared_ptr<std::map<ObserverId, std::function<void(const WorkspaceNotification &)>>>
        observers_;
    ObserverId next_ = 1;
};

// The real file system with the desktop's bundles on top: an installed or running bundle's
// path reads as an existing application package.
class SimItems final : public Items {
public:
    explicit SimItems(Model &m) : m_(m) {}
    bool exists(const std::string &path) override;
    core::Expected<ItemFacts, ItemError> facts(const std::string &path) override;
    core::Expected<std::string, ItemError> resolveAlias(const std::string &path) override;
    bool conformsTo(const std::string &type, const std::string &other) override;
    std::optional<std::string> applicationPath(const std::string &name) override;
    std::string resolvingSymlinks(const std::string &path) override;

private:
    bool isBundle(const std::string &path) const;
    Model &m_;
};

class SimProcesses final : public Processes {
public:
    explicit SimProcesses(Model &m) : m_(m) {}
    std::int32_t ownPid() override;
    std::int32_t parentPid() override;
    std::optional<std::vector<ProcessEntry>> processTable() override;
    std::optional<std::vector<std::uint8_t>> argumentArea(std::int32_t pid) override;
    std::optional<std::vector<AudioProcess>> audioProcesses() override;
    std::optional<std::map<std::int32_t, std::vector<std::string>>>
    powerAssertionsByProcess() override;

private:
    Model &m_;
};

class SimCodeSigning final : public CodeSigning {
public:
    explicit SimCodeSigning(Model &m) : m_(m) {}
    std::optional<SigningInfo> staticInfo(const std::string &bundlePath) override;
    std::optional<SigningInfo> runningInfo(std::int32_t pid) override;
    void checkValidity(const std::string &bundlePath, std::function<void(bool)> done) override;

private:
    Model &m_;
};

class SimEvents final : public EventService {
public:
    explicit SimEvents(Model &m);
    ~SimEvents() override;
    std::optional<EventSource> createSource(std::int64_t userData) override;
    void post(EventTapLocation where, const Event &e) override;
    void postToPid(std::int32_t pid, const Event &e) override;
    UserInputTimes userInputTo(std::int32_t pid) override;
    std::optional<UserChoice> lastUserChoice() override;
    Point pointerLocation() override;
    void warpPointer(Point to) override;
    void associateMouseAndCursor(bool connected) override;
    std::uint64_t modifierFlags() override;
    MonitorId addGlobalMonitor(std::uint64_t mask, std::function<void(const Event &)> fn) override;
    void removeMonitor(MonitorId id) override;
    std::optional<TapId> createSessionTap(std::uint64_t mask, TapCallback callback) override;
    void addTapToRunLoop(TapId tap, std::shared_ptr<RunLoop> loop) override;
    void enableTap(TapId tap, bool enable) override;
    bool tapEnabled(TapId tap) override;
    void invalidateTap(TapId tap) override;

    // The system disables every enabled tap as too slow; each gets the notice on its loop.
    // The number of taps disabled.
    int disableTapsByTimeout();
    // The installed taps, head first (lock held).
    json tapsJson() const;

    // The user's own input (no marker, the HID state): reaches apps, the hot key and the
    // monitors. Mouse events carry the modifiers the user holds.
    void userEvent(Event e, Deferred &d);
    // The modifiers the user holds down.
    std::uint64_t &heldFlags() { return flags_; }
    // Keys the user holds with auto-repeat, by key code → the hold's number.
    std::map<std::uint16_t, std::uint64_t> repeating;
    std::uint64_t nextHold = 1;

private:
    struct Monitor {
        std::uint64_t mask;
        std::function<void(const Event &)> fn;
    };
    struct Tap {
        std::uint64_t mask = 0;
        std::shared_ptr<TapCallback> callback;
        std::shared_ptr<RunLoop> loop;
        bool enabled = false;
    };
    // Whether any tap could see events now (lock held).
    bool tapsListening() const;
    // Offers the event to the taps, head first, each on its loop's thread; false when one
    // dropped it. Called without the lock.
    bool throughTaps(const Event &e);
    // The user's event reaches the hot key, the apps and the monitors (lock held).
    void deliverUser(const Event &e, Deferred &d);
    // Hands the queued user events through the taps, in order (main loop, no lock).
    void drain();

    Model &m_;
    std::map<TapId, Tap> taps_;   // under the model's lock
    std::vector<TapId> tapOrder_; // head first
    TapId nextTap_ = 1;
    // The user's events waiting for the taps, in order; draining_ while a drain is queued.
    std::deque<Event> pending_;
    bool draining_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<std::map<MonitorId, Monitor>> monitors_;
    MonitorId next_ = 1;
    std::uint64_t flags_ = 0;
};

class SimHotKeys final : public HotKeyService {
public:
    explicit SimHotKeys(Model &m);
    core::Expected<HandlerRef, int>
    installHandler(std::function<void(std::uint32_t, std::uint32_t)> fn) override;
    void removeHandler(HandlerRef ref) override;
    core::Expected<HotKeyRef, int> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                  std::uint32_t signature,
                                                  std::uint32_t id) override;
    void unregisterHotKey(HotKeyRef ref) override;

private:
    struct Key {
        std::uint32_t code, mods, sig, id;
    };
    Model &m_;
    std::map<HandlerRef, std::function<void(std::uint32_t, std::uint32_t)>> handlers_;
    std::map<HotKeyRef, Key> keys_;
    std::uint64_t next_ = 1;
};

class SimKeyboard final : public KeyboardLayout {
public:
    explicit SimKeyboard(Model &m);
    std::string currentLayoutId() override;
    std::optional<std::u16string> translate(std::uint16_t keyCode, std::uint64_t flags) override;
    ObserverId observe(std::function<void()> fn) override;
    void removeObserver(ObserverId id) override;

private:
    Model &m_;
    std::shared_ptr<std::map<ObserverId, std::function<void()>>> observers_;
    ObserverId next_ = 1;
};

class SimPasteboard final : public Pasteboard {
public:
    explicit SimPasteboard(Model &m) : m_(m) {}
    std::int64_t changeCount() override;
    std::vector<PasteboardItem> items() override;
    std::int64_t clearContents() override;
    bool writeItems(const std::vector<PasteboardItem> &items) override;
    std::optional<std::string> string() override;
    bool setString(const std::string &text) override;

private:
    Model &m_;
};

class SimOverlays final : public Overlays {
public:
    explicit SimOverlays(Model &m) : m_(m) {}
    core::Expected<std::uint32_t, int> create(const OverlayConfig &config) override;
    void setFrame(std::uint32_t overlay, const Rect &frame) override;
    bool orderAbove(std::uint32_t overlay, std::uint32_t window) override;
    void orderFront(std::uint32_t overlay) override;
    void orderOut(std::uint32_t overlay) override;
    void setAlpha(std::uint32_t overlay, double alpha) override;
    void fadeAlpha(std::uint32_t overlay, double to, double seconds,
                   std::function<void()> done) override;
    void setContent(std::uint32_t overlay, const Image &content) override;
    void close(std::uint32_t overlay) override;
    std::optional<OverlayInfo> info(std::uint32_t overlay) override;

private:
    Window *find(std::uint32_t id); // lock held
    Model &m_;
};

// An overlay's alpha now, with its fade (lock held).
double overlayAlpha(const Model &m, const Window &w);
// Writes an RGBA picture as a PNG file; an error message or none.
std::optional<std::string> writePng(const Image &img, const std::string &path);

class SimCapture final : public Capture {
public:
    explicit SimCapture(Model &m) : m_(m) {}
    core::Expected<ShareableContent, std::string>
    shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly) override;
    core::Expected<Image, std::string> capture(const ContentFilter &filter, int width, int height,
                                               bool showsCursor) override;
    void recycle(Image &&image) override;
    // The bytes the buffers handed back and kept for the next pictures can hold.
    std::size_t keptBytes();

private:
    Model &m_;
    std::mutex spareLock_;
    std::vector<std::vector<std::uint8_t>> spare_; // buffers handed back, for the next pictures
};

// One piece of the user's input, run under the model's lock; a wait puts the rest off.
struct UserStep {
    std::function<void(Deferred &)> run;
    double wait = 0;
};
// The user's input events checked and turned into steps, or the first mistake.
std::variant<std::vector<UserStep>, std::string> parseUserInput(Model &m, SimEvents &ev,
                                                                const json &events);
// Runs steps from `from` on; at a wait the rest runs that much later on the desktop's clock.
void runUserInput(Model &m, std::shared_ptr<std::vector<UserStep>> steps, std::size_t from,
                  Deferred &d);

// Parses "cmd+shift+a" into a key code and flags on a layout; none for an unknown key.
// Modifiers alone ("shift") give kNoKey with their flags.
inline constexpr std::uint16_t kNoKey = 0xFFFF;
std::optional<std::pair<std::uint16_t, std::uint64_t>> parseKeys(const KeyTable &layout,
                                                                 const std::string &keys);

} // namespace tarn::platform::sim
