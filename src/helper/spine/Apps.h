#pragma once

#include "helper/spine/AX.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

class Context;

// A running regular app by name: first an exact name (localized, bundle file, bundle id; all
// lower-cased), then a localized name containing it.
std::optional<platform::RunningApp> findApp(Context &ctx, const std::string &name);
// The names an app is known by, lower-cased: localized name, bundle file name, bundle id.
std::vector<std::string> appNames(const platform::RunningApp &app);
// The name without its last extension ("Safari.app": "Safari"); a leading dot is no extension.
std::string withoutExtension(const std::string &name);

// App classifications at run time.
bool isBlocked(Context &ctx, const platform::RunningApp &app);
// The same for a caller that asks about many apps at once: `parentPid` is the helper's parent
// (read once for all of them), none when there is no process service. Without a parent the
// answer rests on the app's bundle identifier, name and bundle path alone.
bool isBlocked(const platform::RunningApp &app, std::optional<std::int32_t> parentPid);
// The same with the app's names as appNames() gives them, for a caller that holds them.
bool isBlocked(Context &ctx, const platform::RunningApp &app,
               const std::vector<std::string> &names);
bool isExplicitOnly(Context &ctx, const platform::RunningApp &app);
bool isExplicitOnly(Context &ctx, const std::optional<std::string> &bundleId,
                    const std::optional<std::string> &bundlePath,
                    const std::vector<std::string> &names);
bool isTerminal(const std::optional<platform::RunningApp> &app);
// The app is in front: its own record, read now, says it is the active app and still runs. Every
// step asks this one question, so a step's gate and its re-check never disagree about the front.
bool isFrontApp(platform::Workspace *workspace, std::int32_t pid);
bool showsTarn(const AXWith &read, const platform::RunningApp &app);
bool isTarnTitled(const AXWith &read, const platform::Element &el);

// The launch date as the shortest decimal that reads back as the same double, always with a
// decimal point; 0.0 without one.
std::string launchText(const std::optional<double> &launchDate);
// One launch of an app, for keys that must not outlive it: "<pid>-<launchText>".
std::string launchKey(std::int32_t pid, const std::optional<double> &launchDate);

// The bundle file name without its extension ("TextEdit" of ".../TextEdit.app").
std::optional<std::string> bundleFileStem(const std::optional<std::string> &bundlePath);

} // namespace tarn::helper
