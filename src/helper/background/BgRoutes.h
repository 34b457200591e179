#pragma once

// The background routes of the point tools (click, scroll, drag), and the hand-overs every
// background tool uses, filled by the step frame, the element engine, typing's field restore, the
// selection readers and visible operation.

#include "helper/background/Handoffs.h"

namespace tarn::helper {

class Tools;

// The real hand-overs; registration makes them once and gives them to each background tool.
BgHandoffs standardHandoffs();

// Routes background-mode click and scroll calls to their background tools, and serves drag,
// which exists only in background mode.
void registerBackgroundPointerTools(Tools &tools, const BgHandoffs &handoffs);

} // namespace tarn::helper
