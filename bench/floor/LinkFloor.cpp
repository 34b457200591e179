// The floor under the helper's link: a program linked against the same shared libraries that
// takes the helper's role on the same WebSocket library with the helper's options, and does none
// of the helper's own work.
//
//   LinkFloor hello HELLO_FILE   reads the connection file as the helper does, connects, sends the
//                                frame in HELLO_FILE and then only reads until the socket ends.
//   LinkFloor echo REPLY_FILE    the same with REPLY_FILE's first line as its hello, then reads
//                                every call into a JSON tree, as the helper must, and answers it
//                                with the reply of its second and third lines: the bytes before
//                                and after the call's id.
//
// tests/e2e/bench/roundtrip.mjs runs it beside the helper.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Job {
    std::uint16_t port = 0;
    std::string token;
    std::string hello;
    bool echo = false;
    std::string before, after; // the reply around the call's id
};

asio::awaitable<void> run(Job job) {
    auto ex = co_await asio::this_coro::executor;
    websocket::stream<beast::tcp_stream> ws(ex);
    beast::error_code ec;
    auto &stream = beast::get_lowest_layer(ws);
    stream.expires_after(std::chrono::seconds(60));
    co_await stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), job.port),
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) std::exit(1);
    stream.expires_never();
    stream.socket().set_option(tcp::no_delay(true), ec);
    websocket::stream_base::timeout opt{};
    opt.handshake_timeout = std::chrono::seconds(60);
    opt.idle_timeout = websocket::stream_base::none();
    opt.keep_alive_pings = false;
    ws.set_option(opt);
    ws.read_message_max(64u * 1024u * 1024u);
    ws.write_buffer_bytes(64 * 1024);
    ws.set_option(websocket::stream_base::decorator(
        [auth = "Bearer " + job.token](websocket::request_type &r) {
            r.set(beast::http::field::authorization, auth);
        }));
    co_await ws.async_handshake("127.0.0.1:" + std::to_string(job.port), "/helper",
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) std::exit(1);
    ws.text(true);
    co_await ws.async_write(asio::buffer(job.hello), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) std::exit(1);

    beast::flat_buffer buffer;
    std::string reply;
    for (;;) {
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        if (job.echo) {
            // The call read as the helper reads it, a JSON tree, and answered with its id.
            const std::string_view frame(static_cast<const char *>(buffer.data().data()),
                                         buffer.size());
            const auto call = nlohmann::json::parse(frame, nullptr, false);
            const auto id = call.is_object() ? call.find("id") : call.end();
            if (id != call.end() && id->is_string()) {
                reply.assign(job.before);
                reply.append(id->get_ref<const std::string &>());
                reply.append(job.after);
                buffer.consume(buffer.size());
                co_await ws.async_write(asio::buffer(reply),
                                        asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
                continue;
            }
        }
        buffer.consume(buffer.size());
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: LinkFloor hello|echo FILE\n");
        return 2;
    }
    Job job;
    job.echo = std::string_view(argv[1]) == "echo";
    const std::string text = readAll(argv[2]);
    if (job.echo) {
        // Three lines: the hello, the reply up to the id, the reply after it.
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        if (lines.size() != 3) return 2;
        job.hello = lines[0];
        job.before = lines[1];
        job.after = lines[2];
    } else {
        job.hello = text;
    }
    // The connection file where the helper finds it.
    const char *dir = std::getenv("TARN_NODE_DIR");
    if (!dir) return 2;
    auto file = nlohmann::json::parse(readAll(std::string(dir) + "/helper.json"), nullptr, false);
    if (!file.is_object() || !file["port"].is_number_integer() || !file["token"].is_string())
        return 2;
    job.port = static_cast<std::uint16_t>(file["port"].get<int>());
    job.token = file["token"].get<std::string>();

    asio::io_context io;
    asio::co_spawn(io, run(std::move(job)), asio::detached);
    io.run();
    return 0;
}
