#pragma once

// What the background tools hand to the step frame, to typing's field restore, to the selection
// readers and to visible operation: the target app, a confirmed visible step, the early offer for
// an app without content, and the answer for such an app. Filled once at registration with the
// real operations; a test fills its own.

#include "core/Execution.h"
#include "helper/background/AppMessages.h"
#include "helper/background/FocusUndo.h"
#include "helper/spine/AX.h"
#include "helper/spine/Args.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Context.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/StepCheck.h"
#include "helper/spine/ToolResult.h"
#include "helper/visible/VisibleAction.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarn::helper {

class Tools;

// A point tool's answer for a point on the app's window on another Space, after the app's name.
inline constexpr const char *otherSpaceText =
    " liegt auf einem anderen Schreibtisch (dein Mensch ist z. B. in einer App im Vollbild). "
    "Dort gehen click und scroll nicht mit x/y — nimm locate und dann click oder ui_action mit "
    "der id (auch zum Auswählen einer Zeile).";

struct BgHandoffs {
    struct Target {
        std::optional<platform::RunningApp> app;
        std::string error;
    };
    using Offer = std::function<boost::asio::awaitable<std::optional<ToolResult>>(
        Tools &, const platform::RunningApp &, const CallArgs &, const VisibleAction &)>;
    using NoContent = std::function<boost::asio::awaitable<std::optional<ToolResult>>(
        Tools &, const platform::RunningApp &, const CallArgs &, const VisibleAction &,
        bool offerRelaunch)>;

    std::function<Target(Tools &, const Args &, const CallArgs &)> target;
    // The last check before acting: none to go on, else the text to answer as an error.
    std::function<boost::asio::awaitable<std::optional<std::string>>(
        Context &, const platform::RunningApp &, std::optional<std::string> effect,
        std::optional<core::TargetFingerprint> signedPrint, FingerprintNow now)>
        stillSame;
    // Armed right before acting: the returned guard runs the step's epilogue when it goes.
    std::function<std::shared_ptr<void>(Context &, const platform::RunningApp &,
                                        const std::string &agent)>
        epilogue;
    // The row or cell a click on the element selects, and how a result names that row. Both run
    // on a segment worker.
    std::function<std::optional<Element>(const AppLink &, const Element &)> selectRow;
    std::function<std::string(const AppLink &, const Element &)> rowText;
    // A click on a located element.
    std::function<boost::asio::awaitable<ToolResult>(Tools &, const Args &, const std::string &)>
        element;
    // The remembered field checked and the agent's focus and caret put back before typing or a
    // key goes in (FocusUndo.h). Never empty.
    std::function<boost::asio::awaitable<RestoredField>(
        Context &, Sessions::Run &, const platform::RunningApp &, const Element &field)>
        restoreField;
    // What a delete step labelled so would remove in the app; none when that cannot be said.
    std::function<boost::asio::awaitable<std::optional<std::string>>(
        Context &, const platform::RunningApp &, const std::string &label)>
        selectionSummary;
    // Each may be empty: then it offers nothing.
    Offer visibleConfirmedStep;
    Offer contentFirst;
    NoContent noContentResult;
};

// A background call as its tool's steps share it: the arguments as given, the common ones read
// once here, and the hand-overs.
struct BgCall {
    BgCall(Tools &tools, const Args &args, const BgHandoffs &handoffs);

    Tools &tools;
    Context &ctx;
    const Args &args;
    const CallArgs call;
    const BgHandoffs &handoffs;
};

// What the offer answers; none when it is empty.
boost::asio::awaitable<std::optional<ToolResult>> askOffer(const BgHandoffs::Offer &offer,
                                                           Tools &tools,
                                                           const platform::RunningApp &app,
                                                           const CallArgs &call,
                                                           const VisibleAction &action);

// What the answer for an app without content says; none when it is empty or has nothing to say.
boost::asio::awaitable<std::optional<ToolResult>>
askNoContent(const BgHandoffs::NoContent &answer, Tools &tools, const platform::RunningApp &app,
             const CallArgs &call, const VisibleAction &action, bool offerRelaunch);

} // namespace tarn::helper
