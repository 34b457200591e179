#pragma once

// The refusal texts that several tools share, in one place and written as they read.

#include "helper/spine/Args.h"
#include "platform/Workspace.h"

#include <string>

namespace tarn::helper {

inline constexpr const char *kAccessibilityRefusal =
    "Bedienungshilfen sind für Tarn Helfer nicht freigegeben (Systemeinstellungen → Datenschutz "
    "& Sicherheit → Bedienungshilfen).";

// "App „<app>“ läuft nicht." with the "app" argument as the agent wrote it.
std::string notRunningText(const Args &args);
// "<app> ist für Agenten gesperrt."
std::string blockedText(const platform::RunningApp &app, const Args &args);
// "Abgebrochen — pausiert (<reason>)."
std::string pausedAbortText(const std::string &reason);

} // namespace tarn::helper
