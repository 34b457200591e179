#pragma once

// Putting the agent's caret back into the field it chose before a background step types or
// presses a key there, and giving the user's own focus in that app back afterwards. In the
// user's front app nothing is moved: the step goes on only when the agent's field still has
// the focus and the caret is where the agent left it. Main thread.

#include "helper/spine/AX.h"
#include "helper/spine/Context.h"
#include "helper/spine/Sessions.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarn::helper {

// The user's focus in the target app before the agent's field took it.
struct FocusUndo {
    // Waited before the focus goes back, so the app has taken the step's input first.
    static constexpr double delay = 0.12;

    Element element;
    // Its selection then; none when it could not be read.
    std::optional<platform::Range> range;
    // The app and the field the step gave the focus to.
    std::int32_t pid = 0;
    Element field;

    // After `delay`, gives the focus and the selection back (giveBack).
    boost::asio::awaitable<void> finish(Context &ctx) const;
    // Gives the focus and the selection back, but only while the app is still behind the
    // user's front app and its focus is still where the step left it: otherwise the user has
    // taken the app over meanwhile, and his new focus is his. The app judges that as it takes
    // each write (a guarded write), so a click of the user's while a slow app still has the
    // write on its way is not overwritten. Nothing is written once paused.
    boost::asio::awaitable<void> giveBack(Context &ctx) const;
};

struct RestoredField {
    // Do not type; the German text for the agent.
    std::optional<std::string> error;
    // Call its finish after the step.
    std::optional<FocusUndo> undo;
    // When the restore began to read the app: input of the user's into the app from then on
    // ends the step.
    double checked = 0;
};

// Checks that the remembered field still shows what the agent's mark saw, and puts the agent's
// focus and caret back in an app that is not in front. A field that shows other text is
// forgotten with its mark.
// The writes are guarded: each lands only while the app is behind and its focus is where the
// restore saw it (or put it). When one does not land, or the user acted in the app meanwhile,
// the step is refused before any key and the user's focus is given back where the restore
// had moved it.
// The reads and writes go to the app from a segment worker (AppMessages.h); once paused nothing
// is written, and the step is refused.
boost::asio::awaitable<RestoredField> restoreField(Context &ctx, Sessions::Run &run,
                                                   std::int32_t pid, Element field,
                                                   platform::RunningApp app);

} // namespace tarn::helper
