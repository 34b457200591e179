#include "platform/sim/ControlServer.h"
#include "core/Bounded.h"
#include "platform/sim/Model.h"
#include "platform/sim/SimDesktop.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

namespace tarn::platform::sim {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;

ControlServer::ControlServer(SimDesktop &desktop, asio::io_context &io)
    : desktop_(desktop), io_(io) {}

ControlServer::~ControlServer() {
    *alive_ = false;
    if (acceptor_) {
        boost::system::error_code ec;
        acceptor_->close(ec);
        ::unlink(path_.c_str());
    }
}

std::optional<std::string> ControlServer::start(const std::string &path) {
    path_ = path;
    ::unlink(path.c_str());
    boost::system::error_code ec;
    acceptor_ = std::make_unique<stream::acceptor>(io_);
    // Nobody else may connect while the mode is being set.
    mode_t old = ::umask(0077);
    acceptor_->open(stream(), ec);
    if (!ec) acceptor_->bind(stream::endpoint(path), ec);
    ::umask(old);
    if (!ec) ::chmod(path.c_str(), 0600);
    if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor_.reset();
        return path + ": " + ec.message();
    }
    accept();
    return std::nullopt;
}

namespace {
struct Session : std::enable_shared_from_this<Session> {
    Session(stream::socket s, ControlServer &srv, std::shared_ptr<bool> alive)
        : sock(std::move(s)), server(srv), alive(std::move(alive)) {}
    stream::socket sock;
    ControlServer &server;
    std::shared_ptr<bool> alive;
    asio::streambuf buf{1 << 24};
    std::string out;

    void read() {
        auto self = shared_from_this();
        asio::async_read_until(
            sock, buf, '\n', [self](boost::system::error_code ec, std::size_t n) {
                if (ec || !*self->alive) return;
                std::string line(asio::buffers_begin(self->buf.data()),
                                 asio::buffers_begin(self->buf.data()) + n);
                self->buf.consume(n);
                if (!line.empty() && line.back() == '\n') line.pop_back();
                self->out = self->server.handle(line) + "\n";
                asio::async_write(self->sock, asio::buffer(self->out),
                                  [self](boost::system::error_code ec2, std::size_t) {
                                      if (!ec2) self->read();
                                  });
            });
    }
};
} // namespace

void ControlServer::accept() {
    auto alive = alive_;
    acceptor_->async_accept([this, alive](boost::system::error_code ec, stream::socket s) {
        if (!*alive || ec) return;
        std::make_shared<Session>(std::move(s), *this, alive)->read();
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
        if (pid == req.end() || !pid->is_number_integer() || pid->get<std::int64_t>() < 0 ||
            pid->get<std::int64_t>() > INT32_MAX)
            return std::nullopt;
        return pid->get<std::int32_t>();
    };
    if (op == "processes") return desktop.processState().dump();
    if (op == "code") {
        if (auto path = req.find("path"); path != req.end() && path->is_string())
            return desktop.diskCode(path->get<std::string>()).dump();
        if (auto pid = pidOf()) return desktop.runningCode(*pid).dump();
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

std::string ControlServer::handle(const std::string &line) {
    using nlohmann::json;
    json req = json::parse(line, nullptr, false);
    auto error = [](const std::string &msg) { return json{{"error", msg}}.dump(); };
    if (req.is_discarded() || !req.is_object()) return error("not a JSON object");
    if (core::jsonDepth(req, kMaxSceneDepth + 1) > kMaxSceneDepth + 1)
        return error("nested deeper than " + std::to_string(kMaxSceneDepth + 1) + " levels");
    auto op = req.find("op");
    if (op == req.end() || !op->is_string()) return error("missing \"op\"");
    if (*op == "state")
        return desktop_.state().dump(-1, ' ', false, json::error_handler_t::replace);
    if (*op == "user") {
        auto events = req.find("events");
        if (events == req.end()) return error("missing \"events\"");
        if (auto err = desktop_.user(*events)) return error(*err);
        return json{{"ok", true}}.dump();
    }
    if (*op == "apply") {
        auto scene = req.find("scene");
        if (scene == req.end()) return error("missing \"scene\"");
        if (auto err = desktop_.apply(*scene)) return error(*err);
        return json{{"ok", true}}.dump();
    }
    if (*op == "overlayPng") {
        auto id = req.find("id");
        auto path = req.find("path");
        if (id == req.end() || !id->is_number_unsigned() || path == req.end() || !path->is_string())
            return error("expected \"id\": overlay number and \"path\": file");
        if (auto err = desktop_.overlayPng(id->get<std::uint32_t>(), path->get<std::string>()))
            return error(*err);
        return json{{"ok", true}}.dump();
    }
    if (auto answer = processOp(desktop_, req, op->get<std::string>())) return *answer;
    return error("unknown op \"" + op->get<std::string>() + "\"");
}

} // namespace tarn::platform::sim
