#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tarn::platform::sim {

class SimDesktop;

// The control socket: one JSON object per line in, one per line out, on the main io_context.
class ControlServer {
public:
    ControlServer(SimDesktop &desktop, boost::asio::io_context &io);
    ~ControlServer();
    std::optional<std::string> start(const std::string &path);
    // One request line → one answer line (without the newline).
    std::string handle(const std::string &line);

private:
    void accept();
    SimDesktop &desktop_;
    boost::asio::io_context &io_;
    std::unique_ptr<boost::asio::local::stream_protocol::acceptor> acceptor_;
    std::string path_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::platform::sim
