/*
 * Serves a Unix-domain stream socket on which a client sends one JSON request per line to inspect
 * or drive the simulated desktop. An accept loop on the scheduler's io_context makes a session for
 * each connection. The session feeds raw chunks to RequestLines and hands each finished line to
 * the server, which checks size, nesting and shape before it dispatches on "op" to SimDesktop. A
 * session takes its next line only after the previous answer is written, so answers keep the order
 * of the requests. Server, timers and sessions share one alive flag, which the destructor clears
 * and the callbacks test before they touch the server.
 */
#include "platform/sim/ControlServer.h"
#include "core/Log.h"
#include "platform/sim/Model.h"
#include "platform/sim/SimDesktop.h"

#include <boost/asio/write.hpp>

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace tarn::platform::sim {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;

// The scene sits one level inside the request object, hence the + 1. The header spells its number
// out, so a change to the scene's bound alone stops the build here.
static_assert(kMaxControlDepth == kMaxSceneDepth + 1);

namespace {

// While descriptors (or memory) run out the waiting client stays queued; a try at once would
// only fail again at full speed.
constexpr double kAcceptRetrySeconds = 0.1;

// How deeply a JSON text nests, counted on the bytes before anything is built: a tree of a
// deep line costs far more than the line. Stops once past `stopAt`; brackets in strings do not
// count.
std::size_t nesting(std::string_view text, std::size_t stopAt) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // An escaped character is stepped over, so the quote in \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
            if (depth > deepest) deepest = depth;
            // The result is exact only up to the bound. A line of a million "[" is left after
            // stopAt + 1 of them, which is enough for the caller to refuse it.
            if (deepest > stopAt) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test above keeps the unsigned counter from wrapping on a stray closing
            // bracket; such text is left for the parser to refuse.
            --depth;
        }
    }
    return deepest;
}

// dump escapes line breaks inside strings, so the answer stays one line. The replace handler
// matters because the default one throws on bytes that are not UTF-8.
std::string errorLine(const std::string &message) {
    return nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
}

} // namespace

// Works across chunk borders: "ab" followed by "c\nd" yields the line "abc" and leaves "d" in
// partial_ for the next call.
void RequestLines::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, nl);
        if (!skipping_) {
            // Tested before the bytes are appended. With 1048570 bytes held, a piece of 6 still
            // fits the bound of 1048576, while a piece of 7 makes the line overlong.
            if (partial_.size() + piece.size() > kMaxControlLine) {
                ready_.push_back({{}, true});
                // Swapping with a temporary gives the storage back; clear() may keep the whole
                // capacity for as long as the connection lasts.
                std::string().swap(partial_);
                skipping_ = true;
            } else {
                partial_.append(piece);
            }
        }
        if (nl == std::string_view::npos) return;
        // A skipped line already has its overlong entry, so its newline only ends the skipping and
        // queues nothing more.
        if (!skipping_) ready_.push_back({std::move(partial_), false});
        partial_.clear();
        skipping_ = false;
        bytes.remove_prefix(nl + 1);
    }
}

std::optional<RequestLines::Line> RequestLines::next() {
    if (ready_.empty()) return std::nullopt;
    Line line = std::move(ready_.front());
    ready_.pop_front();
    return line;
}

ControlServer::ControlServer(SimDesktop &desktop, Scheduler &scheduler)
    : desktop_(desktop), scheduler_(scheduler) {}

// The flag falls first because close() makes the pending accept complete later, from the
// io_context, when this object is gone. The socket file is removed only with an acceptor in place,
// so a refused start leaves what it found at the path.
ControlServer::~ControlServer() {
    *alive_ = false;
    if (retry_) scheduler_.cancel(*retry_);
    if (acceptor_) {
        boost::system::error_code ec;
        acceptor_->close(ec);
        ::unlink(path_.c_str());
    }
}

namespace {
// Whether `path` may become the socket: free, or a socket nobody listens on any more (left by an
// earlier run, removed here). Anything else is someone's file and stays as it is.
std::optional<std::string> clearStaleSocket(const std::string &path) {
    // lstat does not follow links, so a symbolic link to a socket counts as something other than a
    // socket and is refused.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::nullopt
                               : std::optional<std::string>(std::strerror(errno));
    if (!S_ISSOCK(st.st_mode)) return std::string("something other than a socket is there; it stays untouched");
    boost::system::error_code ec;
    asio::io_context probeIo;
    stream::socket probe(probeIo);
    // A connect that succeeds proves a listener. The call is synchronous, so the probe's own
    // io_context is never run.
    probe.connect(stream::endpoint(path), ec);
    if (!ec) return std::string("another program listens on this socket");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::string(std::strerror(errno));
    return std::nullopt;
}
} // namespace

// The order matters: the path is cleared before bind, which fails on an existing file, and the
// mode is set before listen lets clients in. Each step runs only while ec is clear, so the first
// failure is the one reported.
std::optional<std::string> ControlServer::start(const std::string &path) {
    if (auto refused = clearStaleSocket(path)) return refused;
    path_ = path;
    boost::system::error_code ec;
    acceptor_ = std::make_unique<stream::acceptor>(scheduler_.io());
    // Nobody else may connect while the mode is being set.
    mode_t old = ::umask(0077);
    acceptor_->open(stream(), ec);
    if (!ec) acceptor_->bind(stream::endpoint(path), ec);
    ::umask(old);
    if (!ec) ::chmod(path.c_str(), 0600);
    if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        // Dropping the acceptor also tells the destructor that there is no socket of its own to
        // remove.
        acceptor_.reset();
        return ec.message();
    }
    accept();
    return std::nullopt;
}

namespace {
// One connection: reads a chunk, answers every whole line in it one after another, reads on.
struct Session : std::enable_shared_from_this<Session> {
    // Each pending operation holds a shared pointer to the session. When a handler returns without
    // starting another one, the last pointer goes and the socket closes with it.
    Session(stream::socket s, ControlServer &srv, std::shared_ptr<bool> alive)
        : sock(std::move(s)), server(srv), alive(std::move(alive)) {}
    stream::socket sock;
    ControlServer &server;
    std::shared_ptr<bool> alive;
    RequestLines lines;
    std::array<char, 64 * 1024> chunk;
    // A member rather than a local, because async_write does not copy the buffer and needs it
    // until its handler runs.
    std::string out;

    // Reads from the socket only when no whole line is waiting, so a client that sends many lines
    // at once gets them answered before more is taken in.
    void next() {
        auto self = shared_from_this();
        if (auto line = lines.next()) {
            out = server.answer(*line) + "\n";
            asio::async_write(sock, asio::buffer(out),
                              [self](boost::system::error_code ec, std::size_t) {
                                  if (!ec && *self->alive) self->next();
                              });
            return;
        }
        sock.async_read_some(asio::buffer(chunk),
                             [self](boost::system::error_code ec, std::size_t n) {
                                 if (ec || !*self->alive) return;
                                 self->lines.feed({self->chunk.data(), n});
                                 self->next();
                             });
    }
};
} // namespace

void ControlServer::accept() {
    auto alive = alive_;
    acceptor_->async_accept([this, alive](boost::system::error_code ec, stream::socket s) {
        if (!*alive || ec == asio::error::operation_aborted) return;
        if (ec) {
            // The message is written at the first failure of a row; a successful accept clears
            // acceptFailing_ and so allows the next one.
            if (!acceptFailing_)
                core::helperLog("steuer", "Steuer-Socket nimmt keine Verbindung an (" +
                                              ec.message() + "), neuer Versuch");
            acceptFailing_ = true;
            retry_ = scheduler_.after(kAcceptRetrySeconds, [this, alive] {
                if (!*alive) return;
                // The timer has fired, so its id is forgotten before accept() may store a new one.
                retry_.reset();
                accept();
            });
            return;
        }
        acceptFailing_ = false;
        std::make_shared<Session>(std::move(s), *this, alive)->next();
        accept();
    });
}

namespace {
// The read-backs of processes and code, and the user's answer to a save sheet; none for
// another op.
std::optional<std::string> processOp(SimDesktop &desktop, const nlohmann::json &req,
                                     const std::string &op) {
    using nlohmann::json;
    auto error = [](const std::string &msg) { return json{{"error", msg}}.dump(); };
    auto pidOf = [&]() -> std::optional<std::int32_t> {
        auto pid = req.find("pid");
        // Checked as a 64-bit value before narrowing, so 3000000000 is refused instead of turning
        // into a negative pid.
        if (pid == req.end() || !pid->is_number_integer() || pid->get<std::int64_t>() < 0 ||
            pid->get<std::int64_t>() > INT32_MAX)
            return std::nullopt;
        return pid->get<std::int32_t>();
    };
    if (op == "processes")
        return desktop.processState().dump(-1, ' ', false, json::error_handler_t::replace);
    if (op == "code") {
        // A string path wins over a pid when both are given; a path of another type falls through
        // to the pid.
        if (auto path = req.find("path"); path != req.end() && path->is_string())
            return desktop.diskCode(path->get<std::string>())
                .dump(-1, ' ', false, json::error_handler_t::replace);
        if (auto pid = pidOf())
            return desktop.runningCode(*pid).dump(-1, ' ', false, json::error_handler_t::replace);
        return error("expected \"path\": bundle path or \"pid\": process id");
    }
    if (op == "saveSheet") {
        auto pid = pidOf();
        auto answer = req.find("answer");
        if (!pid || answer == req.end() || !answer->is_string())
            return error("expected \"pid\": process id and \"answer\": \"save\", \"discard\" "
                         "or \"cancel\"");
        if (auto err = desktop.answerSaveSheet(*pid, answer->get<std::string>()))
            return error(*err);
        return json{{"ok", true}}.dump();
    }
    return std::nullopt;
}
} // namespace

// An overlong line carries no text, so it has to be caught here; handle() would call it "not a
// JSON object".
std::string ControlServer::answer(const RequestLines::Line &line) {
    if (line.overlong)
        return errorLine("line longer than " + std::to_string(kMaxControlLine) + " bytes");
    return handle(line.text);
}

// The cheap checks come first: length, then nesting on the raw bytes, and only then the parser,
// which builds the tree.
std::string ControlServer::handle(std::string_view line) {
    using nlohmann::json;
    if (line.size() > kMaxControlLine)
        return errorLine("line longer than " + std::to_string(kMaxControlLine) + " bytes");
    if (nesting(line, kMaxControlDepth) > kMaxControlDepth)
        return errorLine("nested deeper than " + std::to_string(kMaxControlDepth) + " levels");
    // With exceptions switched off, a syntax error yields a discarded value, which the next line
    // turns into an answer.
    json req = json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) return errorLine("not a JSON object");
    auto op = req.find("op");
    if (op == req.end() || !op->is_string()) return errorLine("missing \"op\"");
    if (*op == "state")
        return desktop_.state().dump(-1, ' ', false, json::error_handler_t::replace);
    const json ok = {{"ok", true}};
    if (*op == "user") {
        auto events = req.find("events");
        if (events == req.end()) return errorLine("missing \"events\"");
        if (auto err = desktop_.user(*events)) return errorLine(*err);
        return ok.dump();
    }
    if (*op == "tapTimeout")
        return json{{"ok", true}, {"taps", desktop_.disableTapsByTimeout()}}.dump();
    if (*op == "apply") {
        auto scene = req.find("scene");
        if (scene == req.end()) return errorLine("missing \"scene\"");
        if (auto err = desktop_.apply(*scene)) return errorLine(*err);
        return ok.dump();
    }
    if (*op == "overlayPng") {
        auto id = req.find("id");
        auto path = req.find("path");
        // The parser stores whole numbers from zero up as unsigned, so -1 and 1.5 fail here, and
        // the range test precedes the cast to 32 bits.
        if (id == req.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > UINT32_MAX ||
            path == req.end() || !path->is_string())
            return errorLine("expected \"id\": overlay number and \"path\": file");
        if (auto err = desktop_.overlayPng(id->get<std::uint32_t>(), path->get<std::string>()))
            return errorLine(*err);
        return ok.dump();
    }
    if (auto answer = processOp(desktop_, req, op->get<std::string>())) return *answer;
    return errorLine("unknown op \"" + op->get<std::string>() + "\"");
}

} // namespace tarn::platform::sim
