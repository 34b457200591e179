#pragma once

// The background routes of the point tools (click, scroll, drag), with the hand-overs they use
// filled by the step frame, the element engine and visible operation.

#include "helper/background/Handoffs.h"

namespace tarn::helper {

class Tools;

BgHandoffs standardHandoffs();

// Routes background-mode click and scroll calls to their background tools, and serves drag,
// which exists only in background mode.
void registerBackgroundPointerTools(Tools &tools);

} // namespace tarn::helper
