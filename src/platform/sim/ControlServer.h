#pragma once

#include "platform/Runtime.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::platform::sim {

class SimDesktop;

// A request line longer than this (without its newline) is refused and skipped.
inline constexpr std::size_t kMaxControlLine = 1u << 20;
// A request nests at most this deep: the request object around a scene of the scene's bound.
inline constexpr std::size_t kMaxControlDepth = 513;

// Cuts the bytes of one connection into request lines. A line that grows past kMaxControlLine
// comes out once, marked overlong, as soon as it passes the bound; the rest of it is dropped, so
// a connection never holds more than the bound of one line.
class RequestLines {
public:
    struct Line {
        std::string text;
        bool overlong = false;
    };
    void feed(std::string_view bytes);
    // The next whole line, oldest first.
    std::optional<Line> next();

private:
    std::string partial_;
    bool skipping_ = false;
    std::deque<Line> ready_;
};

// The control socket: one JSON object per line in, one per line out, on the main io_context.
// Every line is answered, with a result or {"error": …}; an accept that fails is tried again.
class ControlServer {
public:
    ControlServer(SimDesktop &desktop, Scheduler &scheduler);
    ~ControlServer();
    // Listens at `path`. Only a socket nobody listens on is replaced; a file or folder there, or
    // a live socket, is refused. The answer is why (without the path), or none.
    std::optional<std::string> start(const std::string &path);
    // One request line → one answer line (without the newline). Never throws for any input.
    std::string answer(const RequestLines::Line &line);

private:
    void accept();
    std::string handle(std::string_view line);
    SimDesktop &desktop_;
    Scheduler &scheduler_;
    std::unique_ptr<boost::asio::local::stream_protocol::acceptor> acceptor_;
    std::string path_;
    std::optional<Scheduler::TimerId> retry_;
    bool acceptFailing_ = false; // logged once until an accept works again
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::platform::sim
