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
    std::string authorization;
    std::vector<std::string> serverGot;
    bool done = false;
};

enum class Script { EchoThenClose4000, Reject401, HugeFrame, ResetDuringWrite };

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
        ev.opened = [this] { rec.events.push_back("open"); };
        ev.message = [this](const std::string &d, bool binary) {
            rec.events.push_back((binary ? "binary:" : "text:") + d);
        };
        ev.closed = [this](int code) { rec.events.push_back("closed:" + std::to_string(code)); };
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
    std::vector<bool> sentOk;
    // Queued before the handshake finished: goes out after it, in order.
    l.socket->send("eins", [&](bool ok) { sentOk.push_back(ok); });
    l.socket->send("zwei", [&](bool ok) { sentOk.push_back(ok); });
    l.runToEnd();
    EXPECT_EQ(l.rec.authorization, "Bearer tok");
    EXPECT_EQ(l.rec.serverGot, (std::vector<std::string>{"eins", "zwei"}));
    EXPECT_EQ(l.rec.events, (std::vector<std::string>{"open", "text:{\"t\":\"call\"}", "binary:bin",
                                                      "closed:4000", "failed:broken"}));
    EXPECT_EQ(sentOk, (std::vector<bool>{true, true}));
    // A dead socket reports its sends as failed.
    bool after = true;
    l.socket->send("drei", [&](bool ok) { after = ok; });
    l.io.restart();
    l.io.poll();
    EXPECT_FALSE(after);
}

TEST(ConnectionSocket, RejectedUpgradeFailsWithoutOpening) {
    Loop l;
    asio::co_spawn(l.io, serve(l.acceptor, Script::Reject401, l.rec), asio::detached);
    l.openClient();
    bool sent = true;
    l.socket->send("hallo", [&](bool ok) { sent = ok; });
    l.runToEnd();
    // The node's answer travels with the failure: a wrong token reads as such in the log.
    EXPECT_EQ(l.rec.events, (std::vector<std::string>{"failed:rejected:401"}));
    l.io.restart();
    l.io.poll();
    EXPECT_FALSE(sent);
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
    std::vector<std::string> reports;
    // Far more than the socket buffers hold: the write is still running when the peer dies.
    l.socket->send(std::string(32 << 20, 'x'),
                   [&](bool ok) { reports.push_back(ok ? "gross:ok" : "gross:fehler"); });
    l.socket->send("danach",
                   [&](bool ok) { reports.push_back(ok ? "danach:ok" : "danach:fehler"); });
    l.runToEnd();
    // Let the aborted write finish its coroutine.
    l.io.restart();
    l.io.poll();
    EXPECT_EQ(l.rec.serverGot, (std::vector<std::string>{"teil"}));
    ASSERT_FALSE(l.rec.events.empty());
    EXPECT_EQ(l.rec.events.front(), "open");
    EXPECT_EQ(l.rec.events.back(), "failed:broken");
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<std::string>{"danach:fehler", "gross:fehler"}));
}

} // namespace connection_socket_test
