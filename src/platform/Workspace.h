#pragma once

#include "platform/Geometry.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

enum class ActivationPolicy { Regular, Accessory, Prohibited };

// A running application as the workspace reports it at the moment of the call.
struct RunningApp {
    std::int32_t pid = 0;
    std::optional<std::string> localizedName;
    std::optional<std::string> bundleId;
    std::optional<std::string> bundlePath; // the bundle URL's path
    ActivationPolicy policy = ActivationPolicy::Regular;
    bool hidden = false;
    bool active = false;
    bool terminated = false;
    bool finishedLaunching = true;
    std::optional<double> launchDate; // seconds since 1970
};

// A running app's names as the workspace holds them, for a look-up that copies none of them; an
// empty text stands for an absent one.
struct AppNames {
    std::int32_t pid = 0;
    ActivationPolicy policy = ActivationPolicy::Regular;
    std::string_view localizedName, bundleId, bundlePath;
};

// What the app launch is told.
struct OpenConfiguration {
    std::vector<std::string> arguments;
    bool activates = true;
    bool hides = false;
    bool addsToRecentItems = true;
    bool promptsUserIfNeeded = true;
    bool createsNewApplicationInstance = false;
    std::map<std::string, std::string> environment; // added to the launched process's
};

// Facts of a bundle on disk.
struct BundleFacts {
    std::optional<std::string> bundleId;
    std::string displayName;              // the file manager's display name, with extension
    std::vector<std::string> frameworks;  // entries of Contents/Frameworks
    std::vector<std::string> executables; // entries of Contents/MacOS
    nlohmann::json info = nlohmann::json::object(); // the Info dictionary
};

struct WorkspaceNotification {
    enum class Kind {
        DidActivateApplication,
        ActiveSpaceDidChange,
        DidLaunchApplication,
        DidTerminateApplication,
        DidHideApplication,
        DidUnhideApplication
    };
    Kind kind;
    std::optional<RunningApp> app; // none for a Space change
};

// Running apps, activation, launch, notifications and installed bundles. Calls come from the
// main thread unless said otherwise; notifications are delivered on the main thread.
class Workspace {
public:
    virtual ~Workspace() = default;
    using ObserverId = std::uint64_t;
    using LaunchDone =
        std::function<void(std::optional<RunningApp> app, std::optional<std::string> error)>;

    // In the workspace's order. Any thread.
    virtual std::vector<RunningApp> runningApplications() = 0;
    // The same written over `into`, whose entries' storage a workspace that can reuses.
    virtual void runningApplicationsInto(std::vector<RunningApp> &into) {
        into = runningApplications();
    }
    // Only the apps of one activation policy, written over `into` likewise.
    virtual void runningApplicationsWithPolicyInto(std::vector<RunningApp> &into,
                                                   ActivationPolicy policy) {
        runningApplicationsInto(into);
        std::erase_if(into, [policy](const RunningApp &a) { return a.policy != policy; });
    }
    // The first running app, in the workspace's order, whose names `match` accepts. `match` may
    // run while the workspace holds its lock: it must not call the workspace. Any thread.
    virtual std::optional<RunningApp>
    findApplication(const std::function<bool(const AppNames &)> &match) {
        for (auto &app : runningApplications()) {
            auto text = [](const std::optional<std::string> &s) {
                return s ? std::string_view(*s) : std::string_view();
            };
            if (match(AppNames{app.pid, app.policy, text(app.localizedName), text(app.bundleId),
                               text(app.bundlePath)}))
                return std::move(app);
        }
        return std::nullopt;
    }
    virtual std::optional<RunningApp> application(std::int32_t pid) = 0;
    virtual std::optional<RunningApp> frontmostApplication() = 0;
    // The frontmost app's process, without a copy of its names.
    virtual std::optional<std::int32_t> frontmostPid() {
        auto app = frontmostApplication();
        return app ? std::optional<std::int32_t>(app->pid) : std::nullopt;
    }

    // Activation ignoring other apps; false when the app cannot be activated.
    virtual bool activate(std::int32_t pid) = 0;
    virtual bool hide(std::int32_t pid) = 0;
    virtual bool unhide(std::int32_t pid) = 0;
    // The polite quit; whether the app goes is the app's business (at once, later, never).
    virtual bool terminate(std::int32_t pid) = 0;

    // Opens the application at a bundle path; `done` runs on the main thread with the app or
    // with the platform's localized error text.
    virtual void openApplication(const std::string &path, const OpenConfiguration &config,
                                 LaunchDone done) = 0;

    virtual ObserverId observe(std::function<void(const WorkspaceNotification &)> fn) = 0;
    virtual void removeObserver(ObserverId id) = 0;

    // The names of the entries of a folder (the application folders); empty optional when the
    // folder cannot be listed.
    virtual std::optional<std::vector<std::string>> listFolder(const std::string &path) = 0;
    // Empty when no bundle can be made from the path. Any thread.
    virtual std::optional<BundleFacts> bundle(const std::string &path) = 0;
    // The icon of the file at a path drawn at size × size pixels; empty when none.
    virtual std::optional<Image> icon(const std::string &path, int size) = 0;

    // Bundle paths of the apps that open a URL scheme ("https"), the default one first.
    virtual std::vector<std::string> urlHandlers(const std::string &scheme) = 0;
    // The bundle path of the default opener of a file.
    virtual std::optional<std::string> defaultOpener(const std::string &filePath) = 0;
};

} // namespace tarn::platform
