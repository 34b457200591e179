// Where the control socket may be made: a free path or a socket nobody listens on; anything else
// at the path is refused and left exactly as it was.
#include "platform/sim/SimDesktop.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <gtest/gtest.h>

#include "VirtualLoop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim_control_path_test {

using namespace tarn::platform;
using namespace tarn::platform::sim;
using stream = boost::asio::local::stream_protocol;

struct ControlPath : ::testing::Test {
    VirtualLoop loop;
    std::unique_ptr<SimDesktop> desk;
    std::filesystem::path dir;

    void SetUp() override {
        auto r = SimDesktop::fromSceneText("{}", loop.sched);
        desk = std::move(std::get<std::unique_ptr<SimDesktop>>(r));
        char tmpl[] = "/tmp/tarn-ctl-path-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        desk.reset();
        std::filesystem::remove_all(dir);
    }
    static std::string contents(const std::filesystem::path &p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool isSocket(const std::filesystem::path &p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
};

TEST_F(ControlPath, SomethingElseThereIsRefusedAndKept) {
    const auto file = dir / "notizen.txt";
    std::ofstream(file) << "nicht löschen\n";
    const auto folder = dir / "ordner";
    std::filesystem::create_directory(folder);
    const auto link = dir / "verweis";
    std::filesystem::create_symlink(file, link);

    for (const auto &p : {file, folder, link}) {
        SCOPED_TRACE(p.string());
        auto error = desk->startControl(p.string());
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, "something other than a socket is there; it stays untouched");
        // The caller names the path; the reason does not repeat it.
        EXPECT_EQ(error->find(p.string()), std::string::npos);
    }
    EXPECT_EQ(contents(file), "nicht löschen\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    // A folder that does not exist: the system's reason, the path not in it.
    const auto missing = (dir / "fehlt" / "c.sock").string();
    auto error = desk->startControl(missing);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->find(missing), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "fehlt"));
}

TEST_F(ControlPath, OnlyASocketNobodyListensOnIsReplaced) {
    boost::asio::io_context io;
    // A socket file left by an earlier run: bound, then closed without removing it.
    const auto stale = dir / "alt.sock";
    {
        stream::acceptor left(io, stream::endpoint(stale.string()));
    }
    ASSERT_TRUE(isSocket(stale));
    EXPECT_FALSE(desk->startControl(stale.string()));
    EXPECT_TRUE(isSocket(stale));
    desk->stopControl();
    EXPECT_FALSE(std::filesystem::exists(stale));

    // A socket another program still listens on is its own.
    const auto live = dir / "lebt.sock";
    stream::acceptor other(io, stream::endpoint(live.string()));
    auto error = desk->startControl(live.string());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "another program listens on this socket");
    stream::socket client(io);
    boost::system::error_code ec;
    client.connect(stream::endpoint(live.string()), ec);
    EXPECT_FALSE(ec) << "the other program's socket is gone: " << ec.message();
}

} // namespace sim_control_path_test
