// The Beast WebSocket client against a small in-process server on the loopback interface.

#include "helper/link/Connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace tarn::helper;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace connection_socket_test {

struct Record {
    std::vector<std::string> events; // "open", "text:…", "binary:…", "closed:code", "failed"
    int unsent = 0;                  // frames reported as not written
    std::string authorization;
    std::vector<std::string> serverGot;
    bool done = false;
};

enum class Script {
    EchoThenClose4000,
    Reject401,
    HugeFrame,
    ResetDuringWrite,
    ReadThree,
    CloseDuringWrite
};

asio::awaitable<void> serve(tcp::acceptor &acceptor, Script script, Record &rec) {
    tcp::socket sock = co_await acceptor.async_accept(asio::use_awaitable);
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    co_await http::async_read(sock, buf, req, asio::use_awaitable);
    rec.authorization = std::string(req[http::field::authorization]);
    if (script == Script::Reject401) {
        http::response<http::string_body> res{http::status::unauthorized, req.version()};
        res.prepare_payload();
        co_await http::async_write(sock, res, asio::use_awaitable);
        co_return;
    }
    websocket::stream<tcp::socket> ws(std::move(sock));
    co_await ws.async_accept(req, asio::use_awaitable);
    if (script == Script::ResetDuringWrite) {
        // Take the first bytes of the client's large frame, so its write is under way, then
        // drop the connection hard.
        std::vector<char> part(64 * 1024);
        co_await asio::async_read(ws.next_layer(), asio::buffer(part), asio::use_awaitable);
        rec.serverGot.push_back("teil");
        ws.next_layer().set_option(asio::socket_base::linger(true, 0));
        ws.next_layer().close();
        co_return;
    }
    if (script == Script::ReadThree) {
        for (int i = 0; i < 3; ++i) {
            beast::flat_buffer b;
            co_await ws.async_read(b, asio::use_awaitable);
            rec.serverGot.push_back(beast::buffers_to_string(b.data()));
        }
        co_await ws.async_close(websocket::close_reason(4000), asio::use_awaitable);
        co_return;
    }
    if (script == Script::CloseDuringWrite) {
        // The node says goodbye while the client's large frame is still being written, with
        // more queued behind it; it reads nothing more.
        std::vector<char> part(64 * 1024);
        co_await asio::async_read(ws.next_layer(), asio::buffer(part), asio::use_awaitable);
        rec.serverGot.push_back("teil");
        const char closeFrame[] = {'\x88', '\x02', '\x0f', '\xa0'}; // close, code 4000
        co_await asio::async_write(ws.next_layer(), asio::buffer(closeFrame), asio::use_awaitable);
        ws.next_layer().close();
        co_return;
    }
    if (script == Script::HugeFrame) {
        std::string big(4096, 'x');
        co_await ws.async_write(asio::buffer(big), asio::use_awaitable);
        beast::flat_buffer b;
        beast::error_code ec;
        co_await ws.async_read(b, asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }
    // Two frames from the client, then one text and one binary back, then close with 4000.
    for (int i = 0; i < 2; ++i) {
        beast::flat_buffer b;
        co_await ws.async_read(b, asio::use_awaitable);
        rec.serverGot.push_back(beast::buffers_to_string(b.data()));
    }
    ws.text(true);
    co_await ws.async_write(asio::buffer(std::string("{\"t\":\"call\"}")), asio::use_awaitable);
    ws.binary(true);
    co_await ws.async_write(asio::buffer(std::string("bin")), asio::use_awaitable);
    co_await ws.async_close(websocket::close_reason(4000), asio::use_awaitable);
    beast::flat_buffer b;
    beast::error_code ec;
    co_await ws.async_read(b, asio::redirect_error(asio::use_awaitable, ec));
}

struct Loop {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
    Record rec;
    std::shared_ptr<NodeSocket> socket;
    std::function<void()> onOpen;

    void openClient(std::size_t maxMessage = 1 << 20, std::uint16_t port = 0,
                    double timeoutSeconds = 60.0) {
        SocketRequest req;
        req.timeoutSeconds = timeoutSeconds;
        req.host = "127.0.0.1";
        req.port = port ? port : acceptor.local_endpoint().port();
        req.target = "/helper";
        req.authorization = "Bearer tok";
        req.maxMessage = maxMessage;
        NodeSocket::Events ev;
        ev.opened = [this] {
            rec.events.push_back("open");
            if (onOpen) onOpen();
        };
        ev.message = [this](const std::string &d, bool binary) {
            rec.events.push_back((binary ? "binary:" : "text:") + d);
        };
        ev.closed = [this](int code) { rec.events.push_back("closed:" + std::to_string(code)); };
        ev.unsent = [this] { ++rec.unsent; };
        ev.failed = [this](const SocketFailure &why) {
            static const char *const kinds[] = {"unreachable", "rejected", "timedOut", "broken"};
            rec.events.push_back(std::string("failed:") + kinds[static_cast<int>(why.kind)]);
            if (why.kind == SocketFailure::Kind::rejected) rec.events.back() += ":" + why.detail;
            rec.done = true;
        };
        socket = beastSockets(io)(req, std::move(ev));
    }
    // Runs the loop's events until the client's receive has ended (bounded, never a fixed wait).
    void runToEnd() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!rec.done && std::chrono::steady_clock::now() < until)
            io.run_one_for(std::chrono::milliseconds(200));
    }
};

TEST(ConnectionSocket, SendsTokenQueuesEarlyFramesAndReportsTheCloseCode) {
    Loop l;
    asio::co_spawn(l.io, serve(l.acceptor, Script::EchoThenClose4000, l.rec), asio::detached);
    l.openClient();
    // Queued before the handshake finished: goes out after it, in order.
    l.socket->send("eins");
    l.socket->send("zwei");
    l.runToEnd();
    EXPECT_EQ(l.rec.authorization, "Bearer tok");
    EXPECT_EQ(l.rec.serverGot, (std::vector<std::string>{"eins", "zwei"}));
    EXPECT_EQ(l.rec.events, (std::vector<std::string>{"open", "text:{\"t\":\"call\"}", "binary:bin",
                                                      "closed:4000", "failed:broken"}));
    EXPECT_EQ(l.rec.unsent, 0);
    // A dead socket reports its sends as not written, from the loop.
    l.socket->send("drei");
    EXPECT_EQ(l.rec.unsent, 0);
    l.io.restart();
    l.io.poll();
    EXPECT_EQ(l.rec.unsent, 1);
}

TEST(ConnectionSocket, FramesSentDuringAWriteArriveWholeAndInOrder) {
    Loop l;
    asio::co_spawn(l.io, serve(l.acceptor, Script::ReadThree, l.rec), asio::detached);
    // The first frame is sent from the open event: written at once, and far larger than the
    // socket buffers, so the two after it come while it is still being written.
    const std::string big(8 << 20, 'g');
    l.onOpen = [&] {
        l.socket->send(big);
        l.socket->send("zwei");
        l.socket->send("drei");
    };
    l.openClient();
    l.runToEnd();
    ASSERT_EQ(l.rec.serverGot.size(), 3u);
    EXPECT_TRUE(l.rec.serverGot[0] == big);
    EXPECT_EQ(l.rec.serverGot[1], "zwei");
    EXPECT_EQ(l.rec.serverGot[2], "drei");
    EXPECT_EQ(l.rec.unsent, 0);
}

TEST(ConnectionSocket, ACloseDuringAWriteReportsEachFrameOnce) {
    Loop l;
    asio::co_spawn(l.io, serve(l.acceptor, Script::CloseDuringWrite, l.rec), asio::detached);
    l.onOpen = [&] {
        l.socket->send(std::string(32 << 20, 'x'));
        l.socket->send("danach");
        l.socket->send("zuletzt");
    };
    l.openClient();
    l.runToEnd();
    // Let the aborted write finish.
    l.io.restart();
    l.io.poll();
    EXPECT_EQ(l.rec.serverGot, (std::vector<std::string>{"teil"}));
    ASSERT_GE(l.rec.events.size(), 2u);
    EXPECT_EQ(l.rec.events.front(), "open");
    EXPECT_EQ(l.rec.events.back(), "failed:broken");
    EXPECT_EQ(l.rec.unsent, 3);
}

TEST(ConnectionSocket, RejectedUpgradeFailsWithoutOpening) {
    Loop l;
    asio::co_spawn(l.io, serve(l.acceptor, Script::Reject401, l.rec), asio::detached);
    l.openClient();
    l.socket->send("hallo");
    l.runToEnd();
    // The node's answer travels with the failure: a wrong token reads as such in the log.
    EXPECT_EQ(l.rec.events, (std::vector<std::string>{"failed:rejected:401"}));
    l.io.restart();
    l.io.poll();
    EXPECT_EQ(l.rec.unsent, 1);
}

TEST(ConnectionSocket, RefusedPortAndOversizedFrameFail) {
    {
        Loop l;
        auto port = l.acceptor.local_endpoint().port();
        l.acceptor.close();
        l.openClient(1 << 20, port);
        l.runToEnd();
        EXPECT_EQ(l.rec.events, (std::vector<std::string>{"failed:unreachable"}));
    }
    {
        Loop l;
        asio::co_spawn(l.io, serve(l.acceptor, Script::HugeFrame, l.rec), asio::detached);
        l.openClient(1024);
        l.runToEnd();
        ASSERT_FALSE(l.rec.events.empty());
        EXPECT_EQ(l.rec.events.front(), "open");
        EXPECT_EQ(l.rec.events.back(), "failed:broken");
        EXPECT_EQ(
            std::count(l.rec.events.begin(), l.rec.events.end(), "text:" + std::string(4096, 'x')),
            0);
    }
}

TEST(ConnectionSocket, AnUpgradeNobodyAnswersTimesOut) {
    Loop l;
    // The port listens (the system completes the connection), but nobody reads the upgrade.
    l.openClient(1 << 20, 0, 0.05);
    l.runToEnd();
    EXPECT_EQ(l.rec.events, (std::vector<std::string>{"failed:timedOut"}));
}

TEST(ConnectionSocket, DyingPeerDuringALargeWriteFailsEveryFrameOnce) {
    Loop l;
    asio::co_spawn(l.io, serve(l.acceptor, Script::ResetDuringWrite, l.rec), asio::detached);
    l.openClient();
    // Far more than the socket buffers hold: the write is still running when the peer dies.
    l.socket->send(std::string(32 << 20, 'x'));
    l.socket->send("danach");
    l.runToEnd();
    // Let the aborted write finish its coroutine.
    l.io.restart();
    l.io.poll();
    EXPECT_EQ(l.rec.serverGot, (std::vector<std::string>{"teil"}));
    ASSERT_FALSE(l.rec.events.empty());
    EXPECT_EQ(l.rec.events.front(), "open");
    EXPECT_EQ(l.rec.events.back(), "failed:broken");
    EXPECT_EQ(l.rec.unsent, 2);
}

} // namespace connection_socket_test
