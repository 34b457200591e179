#pragma once

#include "core/Expected.h"
#include "helper/link/Frames.h"
#include "helper/spine/ToolResult.h"
#include "helper/spine/Version.h"
#include "platform/Runtime.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarn::helper {

// Why a socket ended, as far as its transport can tell.
struct SocketFailure {
    enum class Kind {
        unreachable, // nobody accepted the connection on the port
        rejected,    // the node answered the upgrade with another HTTP status (a wrong token: 401)
        timedOut,    // the connection or the upgrade did not complete within the limit
        broken,      // the stream failed or ended
    };
    Kind kind = Kind::broken;
    // The system's words for it; for `rejected` the HTTP status.
    std::string detail;
};

// One WebSocket to the node as the connection sees it. The transport keeps exactly one receive
// outstanding and delivers every event on the main io_context.
class NodeSocket {
public:
    struct Events {
        std::function<void()> opened;
        // One received frame; the next receive is armed after this returns.
        std::function<void(const std::string &data, bool binary)> message;
        // The peer closed the socket with a close code; `failed` follows.
        std::function<void(int code)> closed;
        // The receive failed (refused, rejected, closed, broken); no receive follows.
        std::function<void(const SocketFailure &)> failed;
        // One frame could not be written (once per such frame, never from inside send).
        std::function<void()> unsent;
    };
    virtual ~NodeSocket() = default;
    // Sends one text frame: written at once when no write is under way, else queued; frames go
    // out one at a time in order.
    virtual void send(std::string text) = 0;
    // Runs `then` once every frame sent so far is written, or the socket is dead; at once when
    // nothing waits.
    virtual void whenSent(std::function<void()> then) { then(); }
};

struct SocketRequest {
    std::string host;
    std::uint16_t port = 0;
    std::string target;
    std::string authorization;
    std::size_t maxMessage = 0;
    double timeoutSeconds = 60.0;
};

using SocketFactory =
    std::function<std::shared_ptr<NodeSocket>(const SocketRequest &, NodeSocket::Events)>;

// WebSocket client with Boost.Beast on the given io_context.
SocketFactory beastSockets(boost::asio::io_context &io);

// The connection file's content.
struct ConnectionFile {
    int port = 0;
    std::string token;
};

// Candidate connection files in order: each non-empty entry of TARN_HELPER_TOKEN_FILE, then
// TARN_NODE_DIR/helper.json, then ~/.tarn-node/helper.json.
std::vector<std::string> connectionCandidates(const std::optional<std::string> &tokenFileEnv,
                                              const std::optional<std::string> &nodeDirEnv,
                                              const std::string &home);

// Why a candidate must not be used: the token would go to whoever could write the file.
// Empty when the file is fine (owned by `uid`, not writable by group or others).
std::optional<std::string> connectionFileDistrust(unsigned uid, unsigned ownerUid, unsigned mode);

// Parses the text of a connection file; none when it is not an object with an integer port in
// 0…65535 and a string token fit for a header.
std::optional<ConnectionFile> parseConnectionFile(const std::string &text);

// The state keys in their order.
nlohmann::ordered_json
stateSnapshot(bool accessibility, bool screenRecording, bool locked,
              const std::optional<std::string> &pauseReason,
              const std::optional<std::map<std::string, std::string>> &activity,
              const std::optional<std::string> &pauseReasonAgain);

// The text a state is compared by: JSON with sorted keys, "{}" when it cannot be written.
std::string stateComparisonText(const nlohmann::ordered_json &state);

// The result frame of one call. `agentMascot` / `agent` decide the avatar key; `avatarKnown`
// tells whether the avatar is loaded or was refused.
nlohmann::ordered_json resultFrame(const std::string &id, const ToolResult &result, long long ms,
                                   const Args &args,
                                   const std::function<bool(const std::string &)> &avatarKnown);

// Writes a frame as UTF-8 JSON; none when it cannot be written (invalid UTF-8 inside).
std::optional<std::string> writeFrame(const nlohmann::ordered_json &frame);

// writeFrame(resultFrame(…)) in one pass over the result.
std::optional<std::string> resultText(const std::string &id, const ToolResult &result, long long ms,
                                      const Args &args,
                                      const std::function<bool(const std::string &)> &avatarKnown);

// The helper's link to the node: finds the connection file, keeps one WebSocket open, says hello,
// pushes the state, runs every call as its own main-thread task (or answers it as it is read,
// when nothing on its way waits) and answers it on its socket.
class NodeConnection : public std::enable_shared_from_this<NodeConnection> {
public:
    static constexpr const char *VERSION = helperVersion;
    static constexpr double heartbeatSeconds = 3.0;
    // How long the connection and the upgrade may take.
    static constexpr double upgradeSeconds = 60.0;
    static constexpr std::size_t maxMessageBytes = 64u * 1024u * 1024u;
    // A frame longer than this is read on a worker, so that no frame holds the main loop for
    // long (a 1 MiB text takes tens of milliseconds to read). Frames keep their order.
    static constexpr std::size_t mainThreadFrameBytes = 64u * 1024u;
    static const std::vector<std::string> &features();

    // Everything the connection uses of the rest of the helper, so tests can stand in for it.
    struct Services {
        SocketFactory sockets;
        // The tool names the hello announces, in order.
        std::vector<std::string> tools;
        std::function<boost::asio::awaitable<ToolResult>(std::string tool, Args args)> call;
        // Optional: answers a call before it returns when nothing on its way waits; none when
        // it would wait (then nothing was done, and `call` serves it).
        std::function<std::optional<ToolResult>(const std::string &tool, const Args &args)>
            callAtOnce;
        std::function<void(const std::string &action, const std::optional<std::string> &run)>
            control;
        // A fresh state snapshot (stateSnapshot's keys).
        std::function<nlohmann::ordered_json()> state;
        // Installs the hook the control authority runs on every change the node should see.
        std::function<void(std::function<void()>)> hookChange;
        std::function<bool(const std::string &)> avatarKnown;
        std::function<bool()> parentGone;
        std::function<void(int status)> exit;
        // One line of the connection's log (tag "verbindung"); standard error when unset.
        std::function<void(const std::string &)> log;
    };

    struct Environment {
        std::optional<std::string> tokenFileEnv;
        std::optional<std::string> nodeDirEnv;
        std::string home;
    };

    static std::shared_ptr<NodeConnection> create(platform::Scheduler &scheduler, Services services,
                                                  Environment env);

    ~NodeConnection();
    NodeConnection(const NodeConnection &) = delete;
    NodeConnection &operator=(const NodeConnection &) = delete;

    // Installs the state hook, starts the heartbeat and connects.
    void start();
    // The helper is ending: no more heartbeats, so no reconnect and no second exit. Calls under
    // way still answer on their sockets.
    void stop();
    // The helper is ending: `then` runs once no call is running (at once when none is).
    void whenCallsEnded(std::function<void()> then);
    // The helper is ending: every call still running is answered with `answer` now (its own
    // answer, should it come, is dropped); `then` runs once every answer is written or its
    // socket is dead, or after `limit` seconds.
    void answerRunning(const ToolResult &answer, double limit, std::function<void()> then);
    std::size_t runningCalls() const { return runningCount_; }

    // For tests.
    bool connected() const { return task_ != nullptr; }
    std::size_t fileIndex() const { return fileIndex_; }
    std::size_t openedCount() const { return opened_.size(); }
    // The existing, trusted candidate at fileIndex modulo their number.
    std::optional<std::string> tokenFile();

private:
    NodeConnection(platform::Scheduler &scheduler, Services services, Environment env);

    void tick();
    // Sends the state when it differs from the last one pushed.
    void pushState();
    void armHeartbeat();
    void connect();
    void onOpened(const std::shared_ptr<NodeSocket> &socket);
    void onMessage(const std::shared_ptr<NodeSocket> &socket, const std::string &data, bool binary);
    // A frame that arrived and whether it has been read yet.
    struct Inbound {
        std::shared_ptr<NodeSocket> socket;
        double at = 0;
        std::optional<core::Expected<nlohmann::json, UnreadableFrame>> read;
    };
    static boost::asio::awaitable<void> readOffMain(std::weak_ptr<NodeConnection> weak,
                                                    std::shared_ptr<Inbound> entry,
                                                    std::string text);
    // Acts on the frames at the front of the inbox that have been read, in arrival order.
    void drainInbox();
    void act(const std::shared_ptr<NodeSocket> &socket,
             core::Expected<nlohmann::json, UnreadableFrame> read, double at);
    void onClosed(const std::shared_ptr<NodeSocket> &socket, int code);
    void onFailed(const std::shared_ptr<NodeSocket> &socket, const SocketFailure &why);
    // The log line for a socket that ended before (or after) it opened.
    std::string failureLine(bool opened, const SocketFailure &why) const;
    void send(const std::shared_ptr<NodeSocket> &socket, std::string text);
    void onUnsent(const std::shared_ptr<NodeSocket> &socket);
    // The file's content, or why it cannot be used.
    core::Expected<ConnectionFile, std::string> readConnectionFile(const std::string &path);
    void log(const std::string &line);
    // Logs why the helper is not connected, once per cause until the connection comes back.
    void problem(const std::string &line);
    // Sends a call's answer; a tool that broke or an answer that cannot travel still ends it.
    void answer(const std::shared_ptr<NodeSocket> &socket, const std::string &id,
                const std::string &tool, const std::optional<ToolResult> &result,
                const Args &avatarArgs, double start);
    static boost::asio::awaitable<void> handleCall(std::shared_ptr<NodeConnection> self,
                                                   std::shared_ptr<NodeSocket> socket,
                                                   std::string id, std::string tool, Args args,
                                                   double start);

    platform::Scheduler &scheduler_;
    Services services_;
    Environment env_;
    std::shared_ptr<NodeSocket> task_;
    std::optional<std::string> last_;
    std::optional<platform::Scheduler::TimerId> timer_;
    bool stopped_ = false;
    std::size_t fileIndex_ = 0;
    std::set<const NodeSocket *> opened_;
    // Paths whose distrust was already logged, so a bad file is named once, not every beat.
    std::map<std::string, std::string> skipLogged_;
    // The causes logged since the last open socket: each is named once, and the next open
    // socket says that the connection is back.
    std::set<std::string> problemsLogged_;
    // The newest socket (compared, never dereferenced) and where it goes, for the log lines
    // about it.
    const NodeSocket *latest_ = nullptr;
    std::string attemptFile_;
    std::string attemptAddress_;
    // The close code of the socket whose failure comes next, when the node closed it.
    std::optional<int> closedWith_;
    // Frames that wait for a long frame before them to be read off the main loop.
    std::deque<std::shared_ptr<Inbound>> inbox_;
    // Calls handed to their coroutine that has not started yet: a later call answered at once
    // would overtake them.
    std::size_t queuedCalls_ = 0;
    // A call whose coroutine runs: kept in the coroutine's frame and linked here while it runs,
    // so that the end finds it without a record made per call.
    class Running;
    Running *running_ = nullptr;
    std::size_t runningCount_ = 0;
    std::vector<std::function<void()>> callsEnded_;
    // The last socket an answer went to: the end waits for its frames to be written.
    std::weak_ptr<NodeSocket> answeredOn_;
};

} // namespace tarn::helper
