#pragma once

#include "platform/Accessibility.h"
#include "platform/Capture.h"
#include "platform/CodeSigning.h"
#include "platform/Events.h"
#include "platform/Files.h"
#include "platform/HotKey.h"
#include "platform/Items.h"
#include "platform/KeyboardLayout.h"
#include "platform/Overlays.h"
#include "platform/Pasteboard.h"
#include "platform/Processes.h"
#include "platform/Programs.h"
#include "platform/Runtime.h"
#include "platform/Screens.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"

namespace tarn::platform {

// Every desktop service the helper uses, handed over as one object. The services are owned
// elsewhere (the simulated desktop, the program table) and outlive the helper.
struct Platform {
    Scheduler *scheduler = nullptr;
    Accessibility *ax = nullptr;
    WindowServer *windows = nullptr;
    Workspace *workspace = nullptr;
    EventService *events = nullptr;
    HotKeyService *hotKeys = nullptr;
    Pasteboard *pasteboard = nullptr;
    Screens *screens = nullptr;
    Capture *capture = nullptr;
    KeyboardLayout *keyboard = nullptr;
    Processes *processes = nullptr;
    CodeSigning *codeSigning = nullptr;
    Files *files = nullptr;
    Items *items = nullptr;
    Programs *programs = nullptr;
    Overlays *overlays = nullptr;
};

} // namespace tarn::platform
