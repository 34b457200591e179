#include "helper/link/Connection.h"

#include "core/TokenFiles.h"
#include "helper/link/Frames.h"
#include "helper/spine/JsonText.h"

#include "core/Log.h"

#include <boost/asio/co_spawn.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

namespace tarn::helper {

namespace asio = boost::asio;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {
// A connection file is a few dozen bytes; anything far larger is not one.
constexpr std::size_t maxConnectionFileBytes = 64 * 1024;
} // namespace

// ---- connection file ---------------------------------------------------------------------------

std::vector<std::string> connectionCandidates(const std::optional<std::string> &tokenFileEnv,
                                              const std::optional<std::string> &nodeDirEnv,
                                              const std::string &home) {
    std::vector<std::string> out;
    if (tokenFileEnv) out = core::tokenFileList(*tokenFileEnv);
    if (nodeDirEnv && !nodeDirEnv->empty()) {
        std::string dir = *nodeDirEnv;
        if (dir.back() != '/') dir += '/';
        out.push_back(dir + "helper.json");
    }
    std::string h = home;
    if (!h.empty() && h.back() == '/') h.pop_back();
    out.push_back(h + "/.tarn-node/helper.json");
    return out;
}

std::optional<std::string> connectionFileDistrust(unsigned uid, unsigned ownerUid, unsigned mode) {
    if (ownerUid != uid) return std::string("gehört einem anderen Benutzer");
    if (mode & (S_IWGRP | S_IWOTH)) return std::string("für Gruppe oder andere beschreibbar");
    return std::nullopt;
}

std::optional<ConnectionFile> parseConnectionFile(const std::string &text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto port = j.find("port");
    auto token = j.find("token");
    if (port == j.end() || !port->is_number_integer()) return std::nullopt;
    if (token == j.end() || !token->is_string()) return std::nullopt;
    // The port must make a valid address.
    if (port->is_number_unsigned()) {
        if (port->get<std::uint64_t>() > 65535) return std::nullopt;
    } else {
        auto p = port->get<std::int64_t>();
        if (p < 0 || p > 65535) return std::nullopt;
    }
    ConnectionFile f;
    f.port = port->get<int>();
    f.token = token->get<std::string>();
    // A control character in the token would end the header line and smuggle in others.
    for (unsigned char c : f.token)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return f;
}

// ---- state -------------------------------------------------------------------------------------

ordered_json stateSnapshot(bool accessibility, bool screenRecording, bool locked,
                           const std::optional<std::string> &pauseReason,
                           const std::optional<std::map<std::string, std::string>> &activity,
                           const std::optional<std::string> &pauseReasonAgain) {
    ordered_json s = ordered_json::object();
    ordered_json perms = ordered_json::object();
    perms["accessibility"] = accessibility;
    perms["screenRecording"] = screenRecording;
    s["permissions"] = std::move(perms);
    s["locked"] = locked;
    s["paused"] = pauseReason.has_value();
    if (activity) {
        ordered_json a = ordered_json::object();
        for (const auto &[k, v] : *activity)
            a[k] = v;
        s["activity"] = std::move(a);
    } else {
        s["activity"] = nullptr;
    }
    if (pauseReasonAgain) s["pausedReason"] = *pauseReasonAgain;
    return s;
}

std::string stateComparisonText(const ordered_json &state) {
    // nlohmann::json keeps its objects in a std::map: the keys come out sorted.
    return jsonText(json(state));
}

// ---- frames ------------------------------------------------------------------------------------

ordered_json resultFrame(const std::string &id, const ToolResult &result, long long ms,
                         const Args &args,
                         const std::function<bool(const std::string &)> &avatarKnown) {
    ordered_json f = ordered_json::object();
    f["t"] = "result";
    f["id"] = id;
    ordered_json content = ordered_json::array();
    for (const auto &item : result.content)
        content.push_back(item);
    f["content"] = std::move(content);
    f["ms"] = ms;
    if (result.isError) f["isError"] = true;
    if (result.approval) {
        ordered_json a = ordered_json::object();
        for (const auto &[k, v] : *result.approval)
            a[k] = v;
        f["approval"] = std::move(a);
    }
    if (result.request) {
        ordered_json r = ordered_json::object();
        for (const auto &[k, v] : *result.request)
            r[k] = v;
        f["request"] = std::move(r);
    }
    if (result.foreground) f["foreground"] = *result.foreground;
    if (args.is_object()) {
        auto mascot = args.find("_agentMascot");
        if (mascot != args.end() && mascot->is_string() &&
            !mascot->get_ref<const std::string &>().empty()) {
            auto agent = args.find("_agent");
            std::string name = (agent != args.end() && agent->is_string())
                                   ? agent->get<std::string>()
                                   : std::string("Agent");
            std::string key = name + "|" + mascot->get<std::string>();
            if (!avatarKnown || !avatarKnown(key)) f["avatar"] = "missing";
        }
    }
    return f;
}

std::optional<std::string> writeFrame(const ordered_json &frame) {
    try {
        return frame.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception &) {
        return std::nullopt;
    }
}

namespace {
// Appends a value's JSON text to `out`; false when a string in it is no UTF-8.
bool appendJson(std::string &out, const ordered_json &value) {
    try {
        nlohmann::detail::serializer<ordered_json> writer(
            nlohmann::detail::output_adapter<char>(out), ' ', json::error_handler_t::strict);
        writer.dump(value, false, false, 0);
        return true;
    } catch (const json::exception &) {
        return false;
    }
}

// The text of an item that is exactly {"type":"text","text":…}, as most answers are.
const std::string *plainText(const ordered_json &item) {
    if (!item.is_object() || item.size() != 2) return nullptr;
    const auto &fields = item.get_ref<const ordered_json::object_t &>();
    const auto &type = *fields.begin();
    const auto &text = *std::next(fields.begin());
    if (type.first != "type" || !type.second.is_string() ||
        type.second.get_ref<const std::string &>() != "text" || text.first != "text" ||
        !text.second.is_string())
        return nullptr;
    return &text.second.get_ref<const std::string &>();
}

// A content item, as appendJson writes it: its strings (the answer's text, a picture's Base64)
// are escaped in runs instead of byte by byte through the library's writer.
bool appendItem(std::string &out, const ordered_json &item) {
    if (const std::string *text = plainText(item)) {
        out += R"({"type":"text","text":)";
        if (!appendJsonString(out, *text)) return false;
        out += '}';
        return true;
    }
    if (!item.is_object()) return appendJson(out, item);
    out += '{';
    bool first = true;
    for (auto it = item.begin(); it != item.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (!appendJsonString(out, it.key())) return false;
        out += ':';
        if (it->is_string() ? !appendJsonString(out, it->get_ref<const std::string &>())
                            : !appendJson(out, *it))
            return false;
    }
    out += '}';
    return true;
}
} // namespace

std::optional<std::string> resultText(const std::string &id, const ToolResult &result, long long ms,
                                      const Args &args,
                                      const std::function<bool(const std::string &)> &avatarKnown) {
    // The frame of resultFrame, written straight from the result: its content (a picture's
    // Base64, a long answer text) is neither copied into a frame tree nor walked twice.
    using namespace std::string_view_literals; // fixed parts appended with their lengths known
    std::string out;
    // A tool's own JSON form of its first text is taken as it is (its length known); other
    // texts get an eighth for escapes, and the frame grows should they need more.
    const std::string *textJson =
        result.firstTextJson && !result.content.empty() ? &*result.firstTextJson : nullptr;
    assert(!textJson || *textJson == jsonText(result.content.front().value("text", "")));
    std::size_t size = 96 + id.size();
    for (std::size_t k = 0; k < result.content.size(); ++k) {
        const auto &item = result.content[k];
        if (k == 0 && textJson)
            size += textJson->size() + 32;
        else if (auto it = item.find("text"); it != item.end() && it->is_string())
            size += it->get_ref<const std::string &>().size() * 9 / 8 + 32;
        else if (auto data = item.find("data"); data != item.end() && data->is_string())
            size += data->get_ref<const std::string &>().size() + 64;
    }
    out.reserve(size);
    out += R"({"t":"result","id":)"sv;
    if (!appendJsonString(out, id)) return std::nullopt;
    out += R"(,"content":[)"sv;
    for (std::size_t k = 0; k < result.content.size(); ++k) {
        if (k) out += ',';
        if (k == 0 && textJson) {
            out += R"({"type":"text","text":)"sv;
            out += *textJson;
            out += '}';
        } else if (!appendItem(out, result.content[k])) {
            return std::nullopt;
        }
    }
    out += ']';
    bool mascot = false;
    if (args.is_object())
        if (auto it = args.find("_agentMascot"); it != args.end() && it->is_string())
            mascot = !it->get_ref<const std::string &>().empty();
    if (!result.approval && !result.request && !result.foreground && !mascot) {
        // Most answers end with their time alone: no frame tree for it.
        out += R"(,"ms":)"sv;
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, ms).ptr);
        if (result.isError) out += R"(,"isError":true)"sv;
        out += '}';
        return out;
    }
    ToolResult head;
    head.isError = result.isError;
    head.approval = result.approval;
    head.request = result.request;
    head.foreground = result.foreground;
    ordered_json frame = resultFrame(id, head, ms, args, avatarKnown);
    frame.erase("t");
    frame.erase("id");
    frame.erase("content");
    std::string rest; // {"ms":…,…}: never empty, "ms" is always there
    if (!appendJson(rest, frame)) return std::nullopt;
    out += ',';
    out.append(rest, 1, std::string::npos);
    return out;
}

// ---- NodeConnection ----------------------------------------------------------------------------

const std::vector<std::string> &NodeConnection::features() {
    static const std::vector<std::string> f = {"background", "tarnd-title", "relaunch", "visible",
                                               "session"};
    return f;
}

std::shared_ptr<NodeConnection> NodeConnection::create(platform::Scheduler &scheduler,
                                                       Services services, Environment env) {
    return std::shared_ptr<NodeConnection>(
        new NodeConnection(scheduler, std::move(services), std::move(env)));
}

NodeConnection::NodeConnection(platform::Scheduler &scheduler, Services services, Environment env)
    : scheduler_(scheduler), services_(std::move(services)), env_(std::move(env)) {}

NodeConnection::~NodeConnection() {
    if (timer_) scheduler_.cancel(*timer_);
}

void NodeConnection::start() {
    std::weak_ptr<NodeConnection> weak = weak_from_this();
    if (services_.hookChange)
        services_.hookChange([weak] {
            if (auto self = weak.lock()) self->tick();
        });
    armHeartbeat();
    connect();
}

void NodeConnection::stop() {
    stopped_ = true;
    if (timer_) scheduler_.cancel(*timer_);
    timer_.reset();
}

void NodeConnection::armHeartbeat() {
    if (stopped_) return;
    std::weak_ptr<NodeConnection> weak = weak_from_this();
    timer_ = scheduler_.after(heartbeatSeconds, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Re-armed first: a repeating timer keeps its rhythm whatever the beat does.
        self->armHeartbeat();
        self->tick();
    });
}

void NodeConnection::tick() {
    // Ending: the state still goes to the node, but nothing is begun again.
    if (stopped_) {
        if (task_) pushState();
        return;
    }
    if (services_.parentGone && services_.parentGone()) {
        services_.exit(0);
        return;
    }
    if (!task_) {
        connect();
        return;
    }
    pushState();
}

void NodeConnection::pushState() {
    ordered_json snapshot = services_.state ? services_.state() : ordered_json::object();
    std::string text = stateComparisonText(snapshot);
    if (last_ && *last_ == text) return;
    last_ = text;
    ordered_json frame = ordered_json::object();
    frame["t"] = "state";
    for (auto &[k, v] : snapshot.items())
        frame[k] = v;
    if (auto out = writeFrame(frame)) send(task_, std::move(*out));
}

std::optional<std::string> NodeConnection::tokenFile() {
    std::vector<std::string> existing;
    unsigned uid = static_cast<unsigned>(geteuid());
    for (const auto &path : connectionCandidates(env_.tokenFileEnv, env_.nodeDirEnv, env_.home)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        if (auto why = connectionFileDistrust(uid, st.st_uid, st.st_mode)) {
            auto it = skipLogged_.find(path);
            if (it == skipLogged_.end() || it->second != *why) {
                log("Verbindungsdatei " + path + " übersprungen: " + *why);
                skipLogged_[path] = *why;
            }
            continue;
        }
        skipLogged_.erase(path);
        existing.push_back(path);
    }
    if (existing.empty()) return std::nullopt;
    return existing[fileIndex_ % existing.size()];
}

core::Expected<ConnectionFile, std::string>
NodeConnection::readConnectionFile(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return core::unexpected(std::string("nicht lesbar (") + std::strerror(errno) + ")");
    std::string text;
    std::optional<std::string> why;
    struct stat st {};
    // Checked again on the open file: it may have been swapped since the candidate list.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = "keine gewöhnliche Datei";
    else if (auto distrust =
                 connectionFileDistrust(static_cast<unsigned>(geteuid()), st.st_uid, st.st_mode))
        why = *distrust;
    char buf[4096];
    while (!why) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) why = std::string("nicht lesbar (") + std::strerror(errno) + ")";
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > maxConnectionFileBytes) why = "größer als 64 KiB";
    }
    ::close(fd);
    if (why) return core::unexpected(std::move(*why));
    if (auto file = parseConnectionFile(text)) return *file;
    return core::unexpected(std::string(
        "kein JSON-Objekt mit „port“ (ganze Zahl 0…65535) und „token“ (Text ohne Steuerzeichen)"));
}

void NodeConnection::log(const std::string &line) {
    if (services_.log)
        services_.log(line);
    else
        core::helperLog("verbindung", line);
}

void NodeConnection::problem(const std::string &line) {
    if (problemsLogged_.insert(line).second) log(line);
}

void NodeConnection::connect() {
    if (task_) return;
    auto path = tokenFile();
    if (!path) {
        std::string looked;
        for (const auto &c : connectionCandidates(env_.tokenFileEnv, env_.nodeDirEnv, env_.home))
            looked += (looked.empty() ? "" : ", ") + c;
        problem("keine brauchbare Verbindungsdatei (gesucht: " + looked + ")");
        return;
    }
    auto file = readConnectionFile(*path);
    if (!file) {
        problem("Verbindungsdatei " + *path + " unbrauchbar: " + file.error());
        return;
    }

    SocketRequest req;
    req.host = "127.0.0.1";
    req.port = static_cast<std::uint16_t>(file->port);
    req.target = "/helper";
    req.authorization = "Bearer " + file->token;
    req.maxMessage = maxMessageBytes;
    req.timeoutSeconds = upgradeSeconds;

    // The socket's events reach this object through weak handles; the socket itself through a
    // shared slot filled once it exists.
    std::weak_ptr<NodeConnection> weak = weak_from_this();
    auto slot = std::make_shared<std::weak_ptr<NodeSocket>>();
    NodeSocket::Events ev;
    ev.opened = [weak, slot] {
        auto self = weak.lock();
        auto sock = slot->lock();
        if (self && sock) self->onOpened(sock);
    };
    ev.message = [weak, slot](const std::string &data, bool binary) {
        auto self = weak.lock();
        auto sock = slot->lock();
        if (self && sock) self->onMessage(sock, data, binary);
    };
    ev.closed = [weak, slot](int code) {
        auto self = weak.lock();
        auto sock = slot->lock();
        if (self && sock) self->onClosed(sock, code);
    };
    ev.failed = [weak, slot](const SocketFailure &why) {
        auto self = weak.lock();
        auto sock = slot->lock();
        if (self && sock) self->onFailed(sock, why);
    };
    ev.unsent = [weak, slot] {
        auto self = weak.lock();
        auto sock = slot->lock();
        if (self && sock) self->onUnsent(sock);
    };
    auto socket = services_.sockets(req, std::move(ev));
    if (!socket) return;
    *slot = socket;
    task_ = socket;
    last_.reset();
    latest_ = socket.get();
    attemptFile_ = *path;
    attemptAddress_ = req.host + ":" + std::to_string(req.port);
    closedWith_.reset();
}

void NodeConnection::onOpened(const std::shared_ptr<NodeSocket> &socket) {
    opened_.insert(socket.get());
    if (!problemsLogged_.empty()) {
        log("wieder verbunden mit " + attemptAddress_ + " (" + attemptFile_ + ")");
        problemsLogged_.clear();
    }
    ordered_json snapshot = services_.state ? services_.state() : ordered_json::object();
    last_ = stateComparisonText(snapshot);
    ordered_json hello = ordered_json::object();
    hello["t"] = "hello";
    hello["version"] = VERSION;
    hello["platform"] = "mac";
    hello["tools"] = services_.tools;
    hello["features"] = features();
    for (auto &[k, v] : snapshot.items())
        hello[k] = v;
    if (auto out = writeFrame(hello)) send(socket, std::move(*out));
}

namespace {
using FrameRead = core::Expected<json, UnreadableFrame>;

// Made outside the coroutine: a lambda made inside a co_await expression is destroyed twice by
// this compiler. The job owns its text and touches nothing else.
asio::awaitable<FrameRead> readFrameOffMain(std::string text) {
    return platform::offMain([text = std::move(text)] { return readFrame(text); });
}

// Lets an object's fields go in place. Left to the library, an object first moves its fields
// onto a stack it sets aside on the heap; a call's frame and its arguments are let go per call.
void releaseFields(json &value) {
    if (value.is_object()) value.get_ref<json::object_t &>().clear();
}

// The keys the result frame needs of a call's arguments: the avatar's, and those only when a
// mascot is named (most calls need no map for them).
Args avatarKeys(const Args &args) {
    Args keys;
    if (args.contains("_agentMascot"))
        for (const char *key : {"_agent", "_agentMascot"})
            if (auto it = args.find(key); it != args.end()) keys[key] = *it;
    return keys;
}

// The emergency stop and the pause take hold at once, even before calls that arrived earlier
// and are still being read: such a call then finds the helper paused.
bool haltsAtOnce(const FrameRead &read) {
    if (!read || !read->is_object()) return false;
    const json &msg = *read;
    auto t = msg.find("t");
    auto action = msg.find("action");
    return t != msg.end() && *t == "control" && action != msg.end() &&
           (*action == "stop" || *action == "pause");
}
} // namespace

void NodeConnection::onMessage(const std::shared_ptr<NodeSocket> &socket, const std::string &data,
                               bool binary) {
    if (binary) return;
    const double at = scheduler_.now();
    if (data.size() > mainThreadFrameBytes) {
        auto entry = std::make_shared<Inbound>(Inbound{socket, at, std::nullopt});
        inbox_.push_back(entry);
        asio::co_spawn(scheduler_.io(), readOffMain(weak_from_this(), entry, data),
                       platform::logFailure("rahmen"));
        return;
    }
    FrameRead read = readFrame(data);
    if (inbox_.empty() || haltsAtOnce(read)) {
        act(socket, std::move(read), at);
        return;
    }
    inbox_.push_back(std::make_shared<Inbound>(Inbound{socket, at, std::move(read)}));
}

asio::awaitable<void> NodeConnection::readOffMain(std::weak_ptr<NodeConnection> weak,
                                                  std::shared_ptr<Inbound> entry,
                                                  std::string text) {
    FrameRead read = co_await readFrameOffMain(std::move(text));
    entry->read.emplace(std::move(read));
    if (auto self = weak.lock()) self->drainInbox();
}

void NodeConnection::drainInbox() {
    while (!inbox_.empty() && inbox_.front()->read) {
        const std::shared_ptr<Inbound> entry = std::move(inbox_.front());
        inbox_.pop_front();
        act(entry->socket, std::move(*entry->read), entry->at);
    }
}

void NodeConnection::act(const std::shared_ptr<NodeSocket> &socket, FrameRead read, double at) {
    if (!read) {
        // A call whose id can be read is answered, so the node does not wait for it forever.
        const FrameHead &head = read.error().head;
        if (head.kind != std::optional<std::string>("call") || !head.id) return;
        core::helperLog("verbindung", "Aufruf " + *head.id + " nicht lesbar: " + read.error().why);
        ToolResult refusal = ToolResult::error(unreadableCallText(read.error()));
        if (auto out = writeFrame(
                resultFrame(*head.id, refusal, 0, Args::object(), services_.avatarKnown)))
            send(socket, std::move(*out));
        return;
    }
    json msg = std::move(*read);
    if (!msg.is_object()) return;
    // Looked up in the object's own map by views of the keys: no iterator wrappers, no lengths
    // counted per look-up.
    auto &fields = msg.get_ref<json::object_t &>();
    auto field = [&fields](std::string_view key) -> json * {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : &it->second;
    };
    const json *t = field("t");
    if (!t || !t->is_string()) return;
    const std::string &kind = t->get_ref<const std::string &>();
    if (kind == "control") {
        const json *action = field("action");
        if (!action || !action->is_string()) return;
        std::optional<std::string> run;
        const json *r = field("run");
        if (r && r->is_string()) run = r->get<std::string>();
        if (services_.control) services_.control(action->get<std::string>(), run);
        return;
    }
    if (kind == "call") {
        const json *id = field("id");
        const json *tool = field("tool");
        if (!id || !id->is_string() || !tool || !tool->is_string()) return;
        json *a = field("args");
        Args args = a && a->is_object() ? std::move(*a) : Args::object();
        // A call with nothing to wait for, and no earlier call still to start, is answered
        // here: no coroutine, no hand-off through the loop.
        if (services_.callAtOnce && queuedCalls_ == 0) {
            const std::string &name = tool->get_ref<const std::string &>();
            bool threw = false;
            // The answer made in place, not moved into a result declared before the try.
            auto atOnce = [&]() -> std::optional<ToolResult> {
                try {
                    return services_.callAtOnce(name, args);
                } catch (const std::exception &e) {
                    threw = true;
                    core::helperLog("verbindung", "Aufruf " + name + " scheiterte: " + e.what());
                } catch (...) {
                    threw = true;
                }
                return std::nullopt;
            };
            const std::optional<ToolResult> result = atOnce();
            if (result || threw) {
                answer(socket, id->get_ref<const std::string &>(), name, result, avatarKeys(args),
                       at);
                releaseFields(args);
                releaseFields(msg);
                return;
            }
        }
        ++queuedCalls_;
        asio::co_spawn(scheduler_.io(),
                       handleCall(shared_from_this(), socket, id->get<std::string>(),
                                  tool->get<std::string>(), std::move(args), at),
                       platform::logFailure("aufruf"));
        releaseFields(msg);
    }
}

void NodeConnection::onClosed(const std::shared_ptr<NodeSocket> &socket, int code) {
    if (code == 4001) {
        services_.exit(3);
        return;
    }
    if (socket.get() == latest_) closedWith_ = code;
    if (task_ == socket) task_.reset();
}

std::string NodeConnection::failureLine(bool opened, const SocketFailure &why) const {
    const std::string node = "Node unter " + attemptAddress_;
    const std::string from = "; aus " + attemptFile_ + ")";
    if (closedWith_)
        return node + " hat die Verbindung geschlossen (Code " + std::to_string(*closedWith_) + ")";
    if (opened) return "Verbindung zum " + node + " abgebrochen (" + why.detail + ")";
    switch (why.kind) {
    case SocketFailure::Kind::unreachable:
        return node + " nicht erreichbar (" + why.detail + from;
    case SocketFailure::Kind::rejected:
        return node + " lehnt die Verbindung ab (HTTP " + why.detail + ", Token" + from;
    case SocketFailure::Kind::timedOut:
        return node + " antwortet nicht: Verbindungsaufbau nach " +
               std::to_string(static_cast<int>(upgradeSeconds)) + " s abgebrochen (" +
               from.substr(2);
    case SocketFailure::Kind::broken:
        break;
    }
    return node + ": Verbindungsaufbau gescheitert (" + why.detail + from;
}

void NodeConnection::onFailed(const std::shared_ptr<NodeSocket> &socket, const SocketFailure &why) {
    const bool opened = opened_.count(socket.get()) > 0;
    // Only the newest attempt speaks: an older socket ending says nothing about the link now. It
    // may no longer be the current one: a state frame it could not send dropped it first.
    if (socket.get() == latest_) {
        problem(failureLine(opened, why));
        latest_ = nullptr;
    }
    closedWith_.reset();
    if (!opened) ++fileIndex_;
    // The socket is finished: nothing consults it any more.
    opened_.erase(socket.get());
    if (task_ == socket) task_.reset();
}

void NodeConnection::send(const std::shared_ptr<NodeSocket> &socket, std::string text) {
    socket->send(std::move(text));
}

void NodeConnection::onUnsent(const std::shared_ptr<NodeSocket> &socket) {
    // A frame the node never got: this socket is no link to it any more.
    if (task_ == socket) task_.reset();
}

class NodeConnection::Running {
public:
    Running(NodeConnection &owner, const std::shared_ptr<NodeSocket> &socket, const std::string &id,
            const std::string &tool, const Args &avatarArgs, double start)
        : owner_(owner), socket(socket), id(id), tool(tool), avatarArgs(avatarArgs), start(start) {
        next_ = owner_.running_;
        if (next_) next_->prev_ = this;
        owner_.running_ = this;
        ++owner_.runningCount_;
    }
    ~Running() { unlink(); }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    // Out of the owner's list; true when it was still in it (nobody answered for it).
    bool unlink() {
        if (!linked_) return false;
        linked_ = false;
        if (prev_)
            prev_->next_ = next_;
        else
            owner_.running_ = next_;
        if (next_) next_->prev_ = prev_;
        --owner_.runningCount_;
        return true;
    }

private:
    NodeConnection &owner_;
    Running *prev_ = nullptr;
    Running *next_ = nullptr;
    bool linked_ = true;

public:
    const std::shared_ptr<NodeSocket> &socket;
    const std::string &id;
    const std::string &tool;
    const Args &avatarArgs;
    const double start;
};

asio::awaitable<void> NodeConnection::handleCall(std::shared_ptr<NodeConnection> self,
                                                 std::shared_ptr<NodeSocket> socket, std::string id,
                                                 std::string tool, Args args, double start) {
    --self->queuedCalls_;
    const Args avatarArgs = avatarKeys(args);
    // Where the end finds the call, should it have to answer for it.
    Running running(*self, socket, id, tool, avatarArgs, start);
    std::optional<ToolResult> result;
    try {
        result = co_await self->services_.call(tool, std::move(args));
    } catch (const std::exception &e) {
        core::helperLog("verbindung", "Aufruf " + tool + " scheiterte: " + e.what());
    } catch (...) {
    }
    // The end answered it already.
    if (!running.unlink()) co_return;
    self->answer(socket, id, tool, result, avatarArgs, start);
    if (!self->running_ && !self->callsEnded_.empty()) {
        auto waiting = std::move(self->callsEnded_);
        self->callsEnded_.clear();
        for (auto &then : waiting)
            then();
    }
}

void NodeConnection::whenCallsEnded(std::function<void()> then) {
    if (!running_)
        then();
    else
        callsEnded_.push_back(std::move(then));
}

void NodeConnection::answerRunning(const ToolResult &answer, double limit,
                                   std::function<void()> then) {
    callsEnded_.clear();
    std::vector<std::shared_ptr<NodeSocket>> sockets;
    auto keep = [&sockets](const std::shared_ptr<NodeSocket> &socket) {
        if (socket && std::find(sockets.begin(), sockets.end(), socket) == sockets.end())
            sockets.push_back(socket);
    };
    while (Running *call = running_) {
        call->unlink();
        this->answer(call->socket, call->id, call->tool, answer, call->avatarArgs, call->start);
        keep(call->socket);
    }
    keep(answeredOn_.lock());
    keep(task_);
    // Once: when the last socket has written its frames, or at the limit.
    struct Wait {
        std::size_t left;
        std::function<void()> then;
        std::optional<platform::Scheduler::TimerId> timer;
    };
    auto wait = std::make_shared<Wait>(Wait{sockets.size() + 1, std::move(then), std::nullopt});
    auto &scheduler = scheduler_;
    auto one = [wait, &scheduler] {
        if (!wait->then || --wait->left > 0) return;
        if (wait->timer) scheduler.cancel(*wait->timer);
        auto then = std::move(wait->then);
        wait->then = nullptr;
        then();
    };
    wait->timer = scheduler_.after(limit, [wait] {
        if (!wait->then) return;
        auto then = std::move(wait->then);
        wait->then = nullptr;
        then();
    });
    for (auto &socket : sockets)
        socket->whenSent(one);
    one();
}

void NodeConnection::answer(const std::shared_ptr<NodeSocket> &socket, const std::string &id,
                            const std::string &tool, const std::optional<ToolResult> &result,
                            const Args &avatarArgs, double start) {
    double elapsed = (scheduler_.now() - start) * 1000.0;
    long long ms = elapsed > 0 ? static_cast<long long>(std::trunc(elapsed)) : 0;
    std::optional<std::string> text;
    if (result) {
        text = resultText(id, *result, ms, avatarArgs, services_.avatarKnown);
    } else {
        // Every accepted call gets its answer, even when the tool broke.
        text = resultText(id, ToolResult::error("Interner Fehler bei „" + tool + "“."), ms,
                          avatarArgs, services_.avatarKnown);
    }
    if (!text) {
        // Text that is not UTF-8 cannot travel; the caller still learns that the call ended.
        core::helperLog("verbindung", "Ergebnis von " + tool + " war kein gültiges UTF-8");
        ToolResult fallback = ToolResult::error(
            "Das Ergebnis von „" + tool + "“ ließ sich nicht senden (kein gültiger UTF-8-Text).");
        text = writeFrame(resultFrame(id, fallback, ms, avatarArgs, services_.avatarKnown));
    }
    if (!text) return;
    send(socket, std::move(*text));
    if (answeredOn_.lock() != socket) answeredOn_ = socket;
}

} // namespace tarn::helper
