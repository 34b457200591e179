// The WebSocket client of the node connection, with Boost.Beast on the main io_context.

#include "helper/link/Connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

namespace tarn::helper {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

class BeastSocket final : public NodeSocket, public std::enable_shared_from_this<BeastSocket> {
public:
    BeastSocket(asio::io_context &io, SocketRequest req, Events ev)
        : io_(io), ws_(io), req_(std::move(req)), ev_(std::move(ev)) {}

    void start() {
        asio::co_spawn(io_, run(shared_from_this()), platform::logFailure("verbindung"));
    }

    void send(std::string text) override {
        if (dead_) {
            // Reported from the loop, never from inside the caller.
            asio::post(io_, [self = shared_from_this()] { self->reportUnsent(); });
            return;
        }
        // Written at once when nothing is ahead of it. Before the handshake the frames wait, and
        // Beast allows one write at a time.
        if (open_ && !writing_ && queue_.empty())
            write(std::move(text));
        else
            queue_.push_back(std::move(text));
    }

    void whenSent(std::function<void()> then) override {
        if (dead_ || (!writing_ && queue_.empty()))
            then();
        else
            sentWaiters_.push_back(std::move(then));
    }

private:
    // Runs the waiters once nothing is left to write.
    void sentAll() {
        if (sentWaiters_.empty() || (!dead_ && (writing_ || !queue_.empty()))) return;
        auto waiters = std::move(sentWaiters_);
        sentWaiters_.clear();
        for (auto &then : waiters)
            then();
    }

    // Starts the write of one frame. The frame in flight is kept apart from the queue: a receive
    // that fails meanwhile empties the queue, and the write still reads this text afterwards.
    void write(std::string text) {
        writing_ = true;
        inFlight_ = std::move(text);
        ws_.text(true);
        ws_.async_write(
            asio::buffer(inFlight_),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->written(ec); });
    }

    void written(beast::error_code ec) {
        writing_ = false;
        if (ec) {
            die();
            reportUnsent();
        }
        if (dead_)
            failQueued();
        else
            startQueued();
        sentAll();
    }

    void startQueued() {
        if (queue_.empty() || writing_) return;
        std::string next = std::move(queue_.front());
        queue_.pop_front();
        write(std::move(next));
    }

    void reportUnsent() {
        if (ev_.unsent) ev_.unsent();
    }

    void die() { dead_ = true; }

    void failQueued() {
        if (!dead_) return;
        while (!queue_.empty()) {
            queue_.pop_front();
            reportUnsent();
        }
        sentAll();
    }

    static asio::awaitable<void> run(std::shared_ptr<BeastSocket> self) {
        beast::error_code ec;
        auto &tcpStream = beast::get_lowest_layer(self->ws_);
        auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(self->req_.timeoutSeconds));

        // Reach the node on the loopback interface.
        tcp::endpoint endpoint(asio::ip::make_address_v4(self->req_.host), self->req_.port);
        tcpStream.expires_after(timeout);
        co_await tcpStream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
        SocketFailure why{ec == beast::error::timeout ? SocketFailure::Kind::timedOut
                                                      : SocketFailure::Kind::unreachable,
                          ec.message()};
        if (!ec) {
            // The websocket keeps its own time-outs; the TCP one must be off from here on.
            tcpStream.expires_never();
            // Answers go out as soon as they are written: small frames held back for the
            // peer's delayed acknowledgement stall concurrent calls by tens of milliseconds.
            boost::system::error_code ignored;
            tcpStream.socket().set_option(tcp::no_delay(true), ignored);
            websocket::stream_base::timeout opt{};
            opt.handshake_timeout = timeout;
            opt.idle_timeout = websocket::stream_base::none();
            opt.keep_alive_pings = false;
            self->ws_.set_option(opt);
            self->ws_.read_message_max(self->req_.maxMessage);
            // A client masks what it sends through this buffer, one write and one fragment per
            // fill: the default 4 KB cuts a picture's answer into dozens of each.
            self->ws_.write_buffer_bytes(64 * 1024);
            self->ws_.set_option(websocket::stream_base::decorator(
                [auth = self->req_.authorization](websocket::request_type &r) {
                    r.set(beast::http::field::authorization, auth);
                }));
            // Upgrade to the WebSocket with the node's token.
            std::string host = self->req_.host + ":" + std::to_string(self->req_.port);
            websocket::response_type answer;
            co_await self->ws_.async_handshake(answer, host, self->req_.target,
                                               asio::redirect_error(asio::use_awaitable, ec));
            if (ec == websocket::error::upgrade_declined)
                why = {SocketFailure::Kind::rejected, std::to_string(answer.result_int())};
            else if (ec == beast::error::timeout)
                why = {SocketFailure::Kind::timedOut, ec.message()};
            else
                why = {SocketFailure::Kind::broken, ec.message()};
        }
        if (ec) {
            self->die();
            self->failQueued();
            if (self->ev_.failed) self->ev_.failed(why);
            co_return;
        }

        self->open_ = true;
        if (self->ev_.opened) self->ev_.opened();
        if (!self->dead_) self->startQueued();

        // One receive outstanding at a time, until the socket fails or closes. The frame's text
        // goes into one string whose capacity is kept from frame to frame.
        beast::flat_buffer buffer;
        std::string data;
        for (;;) {
            co_await self->ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            const auto bytes = buffer.data(); // a flat buffer: one contiguous piece
            data.assign(static_cast<const char *>(bytes.data()), bytes.size());
            bool binary = !self->ws_.got_text();
            buffer.consume(buffer.size());
            if (self->ev_.message) self->ev_.message(data, binary);
        }
        self->die();
        self->failQueued();
        if (ec == websocket::error::closed && self->ev_.closed)
            self->ev_.closed(static_cast<int>(self->ws_.reason().code));
        if (self->ev_.failed) self->ev_.failed({SocketFailure::Kind::broken, ec.message()});
    }

    asio::io_context &io_;
    websocket::stream<beast::tcp_stream> ws_;
    SocketRequest req_;
    Events ev_;
    std::deque<std::string> queue_;
    std::string inFlight_;
    std::vector<std::function<void()>> sentWaiters_;
    bool open_ = false;
    bool writing_ = false;
    bool dead_ = false;
};

} // namespace

SocketFactory beastSockets(asio::io_context &io) {
    return [&io](const SocketRequest &req, NodeSocket::Events ev) -> std::shared_ptr<NodeSocket> {
        auto s = std::make_shared<BeastSocket>(io, req, std::move(ev));
        s->start();
        return s;
    };
}

} // namespace tarn::helper
