#pragma once

// Putting the agent's caret back into the field it chose before a background step types or
// presses a key there, and giving the user's own focus in that app back afterwards. In the
// user's front app nothing is moved: the step goes on only when the agent's field still has
// the focus and the caret is where the agent left it. Main thread.

#include "helper/operate/AppLink.h"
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
    // The step's own check: the user's keys into the app since then keep the focus where it is.
    ActCheck check;

    // After `delay`, gives the focus and the selection back (giveBack).
    boost::asio::awaitable<void> finish(Context &ctx) const;
    // Gives the focus and the selection back, app behind or in front, but only while the focus
    // is still on the step's field and the user has not typed into the app since the step's
    // check: a focus he moved himself (a click into a field, Tab) stands, and text he already
    // typed into the field is not split. The app judges that as it takes each write (a guarded
    // write). Nothing is written once paused.
    boost::asio::awaitable<void> giveBack(Context &ctx) const;
    // The same on a segment worker.
    void giveBackWith(const AppLink &link) const;
};

// The app's focus moved onto `field` on the step's road, on a segment worker: where the focus
// is first read, then the write lands only while it is still there (and the step's check
// holds). `undo` is how to give it back, set when the focus moved.
struct FocusMove {
    SentMessage sent;
    bool landed = false;
    std::optional<FocusUndo> undo;
};
FocusMove moveFocusWith(const AppLink &link, const ActCheck &check, std::int32_t pid,
                        const Element &field, double timeout);

struct RestoredField {
    // Do not type; the German text for the agent.
    std::optional<std::string> error;
    // Call its finish after the step.
    std::optional<FocusUndo> undo;
    // The check the restore began with: the step's keys go out only while it holds.
    ActCheck check;
};

// Checks that the remembered field still shows what the agent's mark saw, and puts the agent's
// focus and caret back in an app that is not in front. A field that shows other text is
// forgotten with its mark.
// The writes go on the step's road: each lands only while the app is behind, the user has not
// acted in it since the restore's check, and its focus is where the restore saw it (or put it).
// When one does not land, the step is refused before any key and the user's focus is given back
// where the restore had moved it.
// The reads and writes go to the app from a segment worker (AppMessages.h); once paused nothing
// is written, and the step is refused.
boost::asio::awaitable<RestoredField> restoreField(Context &ctx, Sessions::Run &run,
                                                   std::int32_t pid, Element field,
                                                   platform::RunningApp app);

} // namespace tarn::helper
