#pragma once

// The three ways background typing puts text into the field it chose, in an app that is not in
// front: the field's value rewritten through accessibility, the clipboard and a ⌘V while the
// app is briefly in front, or the text set at the caret (else keys with the text posted to the
// app's process alone). Each route but the posted keys reads its work back and says whether the
// text was confirmed; an unconfirmed insertion is an ordinary answer, never an error. Main
// thread; the waits suspend the calling task.

#include "helper/operate/AppLink.h"
#include "helper/presence/Foreground.h"
#include "helper/spine/AX.h"
#include "helper/spine/Context.h"
#include "helper/spine/ToolResult.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace tarn::helper {

struct TextRoutes {
    // Reads of the value route: at once, then every 100 ms, then one more wait.
    static constexpr int valueReads = 10;
    static constexpr double valuePoll = 0.1;
    // Reads of the paste: 100 ms after ⌘V, then every 100 ms.
    static constexpr int pasteReads = 15;
    static constexpr double pastePoll = 0.1;
    // After an unconfirmed paste the user's clipboard comes back this much later.
    static constexpr double pasteRestoreDelay = 3.0;
    // A paste after such an unconfirmed one waits for that restore and this much more.
    static constexpr double pasteSettle = 0.01;
    // Reads of the text set at the caret: at once, then every 30 ms, then one more wait.
    static constexpr int caretReads = 10;
    static constexpr double caretPoll = 0.03;
    // Posted keys carry at most this many UTF-16 units each, 8 ms apart.
    static constexpr std::size_t chunkUnits = 16;
    static constexpr double chunkPause = 0.008;

    // The value route: the selection (or the end) replaced inside the field's string value;
    // fields with children, fields whose value is no string and fields that refuse the write
    // go to the paste.
    // Its writes go on the road of the step's check (operate/AppLink.h).
    static boost::asio::awaitable<ToolResult> typeAX(Context &ctx, std::string text, Element field,
                                                     platform::RunningApp app,
                                                     presence::Foreground::SpaceAnswer space,
                                                     ActCheck check);
    // The paste: the user's clipboard lent for one ⌘V with the app briefly in front. Confirmed
    // only by a value that changed and holds the text once more; the user's items come back
    // once, after the confirmation or the last read.
    static boost::asio::awaitable<ToolResult> paste(Context &ctx, std::string text, Element field,
                                                    platform::RunningApp app,
                                                    presence::Foreground::SpaceAnswer space);
    // The events route: the text set as the selected text, else posted as keys. Each goes on
    // the road of `check`, the step's own check of the field: the keys stop at the user's own
    // input into the app since then.
    static boost::asio::awaitable<ToolResult> typeNative(Context &ctx, std::string text,
                                                         Element field, platform::RunningApp app,
                                                         ActCheck check);
};

} // namespace tarn::helper
