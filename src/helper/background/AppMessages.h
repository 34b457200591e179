#pragma once

// A background step's messages to its target app run on the app-message workers
// (operate/AppLink.h: `appMessages`, `AppLink`, `gateOffMain`): the writes, presses and caret
// marks the background steps share.

#include "core/Stores.h"
#include "helper/operate/AppLink.h"
#include "helper/spine/AX.h"
#include "helper/spine/Args.h"
#include "helper/spine/Context.h"
#include "helper/spine/ToolResult.h"
#include "platform/Runtime.h"
#include "platform/WindowServer.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tarn::helper {

// A background step's act on its road (actOffMain, operate/AppLink.h) under the step's
// messaging time-out: the attribute written, or the element pressed, while the step's check
// holds. Not coroutines: the job is handed over as it is made.
boost::asio::awaitable<SentMessage> writeOffMain(Context &ctx, const ActCheck &check,
                                                 platform::Element el, std::string attr,
                                                 platform::AttrValue value);
boost::asio::awaitable<SentMessage> pressOffMain(Context &ctx, const ActCheck &check,
                                                 platform::Element el);

// The field's caret mark (its value and selected range); none when either cannot be read. On a
// segment worker; the second starts one there (not a coroutine).
std::optional<core::FieldMark> fieldMarkWith(const AppLink &link, const platform::Element &field);
boost::asio::awaitable<std::optional<core::FieldMark>> fieldMarkOffMain(Context &ctx,
                                                                        platform::Element field);

// Opens the app's accessibility tree (AX::switchTree) once per app instance while it needs it,
// the app's answer awaited off the main thread.
boost::asio::awaitable<void> enableTreeOffMain(Context &ctx, const platform::RunningApp &app);

} // namespace tarn::helper
