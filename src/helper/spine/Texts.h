#pragma once

// The refusal texts that several tools share, in one place and written as they read.

#include "helper/spine/Args.h"
#include "platform/Workspace.h"

#include <string>
#include <string_view>

namespace tarn::helper {

inline constexpr const char *kAccessibilityRefusal =
    "Bedienungshilfen sind für Tarn Helfer nicht freigegeben (Systemeinstellungen → Datenschutz "
    "& Sicherheit → Bedienungshilfen).";

// How a text names an app: its non-empty localized name, else (where the text allows it) its
// non-empty bundle id, else the fallback that fits the sentence ("Die App" at its start, "die
// App" inside).
struct NameInText {
    bool bundleId = false;
    std::string_view fallback = "Die App";
};
std::string nameInText(const platform::RunningApp &app, NameInText how = {});

// "App „<app>“ läuft nicht." with the "app" argument as the agent wrote it.
std::string notRunningText(const Args &args);
// "<app> ist für Agenten gesperrt."
std::string blockedText(const platform::RunningApp &app, const Args &args);
// "Abgebrochen — pausiert (<reason>)."
std::string pausedAbortText(const std::string &reason);

} // namespace tarn::helper
