#pragma once

// Approval cards: a step whose effect reaches beyond the app waits for the user. The tool
// answers with a card; the main application repeats the call with "_confirmed" set to the
// card's nonce once the user agreed, and the step goes on only when its signature, worked out
// afresh, is the one the card was issued for and the call comes from the agent it was shown to.
// A nonce lets its step through once; what one call agreed to carries only into the next card of
// that same call. Main thread only.

#include "core/ApprovalRules.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/ToolResult.h"
#include "platform/Workspace.h"

#include <map>
#include <optional>
#include <string>

namespace tarn::helper {

class Tools;

using RequestMap = std::map<std::string, std::string>;

// The ordinary card check. None: go on. A result: the card, which the tool answers at once.
// With `terminal` every effect asks under every autonomy. `detail` defaults to the title.
std::optional<ToolResult> approvalNeeded(Tools &tools, const CallArgs &call,
                                         const std::string &signature, const std::string &title,
                                         const std::optional<std::string> &effect, bool terminal,
                                         const std::optional<std::string> &detail = std::nullopt);

// A card of a named kind ("relaunch", "space", "visible"), always issued. Its callers test
// "_confirmed" and "_cards" first. Extras never replace the card's own keys.
ToolResult kindApproval(Tools &tools, const CallArgs &call, const std::string &kind,
                        const std::string &app, const std::string &signature,
                        const std::string &title, const std::string &detail,
                        const std::map<std::string, std::string> &extra = {});

// Whether the call carries a pending nonce for exactly this signature and the call's agent; the
// nonce is used up.
bool confirmedApproval(Tools &tools, const CallArgs &call, const std::string &signature);

// The card of any step in a terminal app: none when the app is no terminal or the step is
// confirmed. `step` is a short phrase ("Klick").
std::optional<ToolResult> terminalApproval(Tools &tools,
                                           const std::optional<platform::RunningApp> &app,
                                           const CallArgs &call, const std::string &step,
                                           const std::string &detail);

// The permission requests that ride on a refusal: an app or a folder missing from the
// agent's lists.
RequestMap appRequest(const std::string &app);
RequestMap dirRequest(const std::string &folder);

// A step that brought an app briefly to the front or started one says so: the note is added
// as a text item and sent as the result's foreground note.
void addForegroundNote(ToolResult &result, const std::string &note);

} // namespace tarn::helper
