/*
 * Starts real child processes and checks what they inherit and how failures are reported. start
 * hands back a process id and the read end of one pipe; collect drains that pipe and then reaps
 * the child, and the other helpers build on it. Scripts run by /bin/sh report their own
 * environment, folder, descriptors, session and signals as output, which the tests compare. Each
 * started child must be collected, because later checks count open descriptors and expect no child
 * to be left over. The inspection relies on /proc.
 */
#include "core/DisclaimedSpawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarn::core;

namespace disclaimed_spawn_test {

struct Ran {
    std::string output;
    int status = 0;
};

// Reads the pipe to its end, then reaps exactly this child.
Ran collect(const DisclaimedSpawn::Started &s) {
    Ran r;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(s.output, buf, sizeof buf);
        if (n > 0) {
            r.output.append(buf, static_cast<size_t>(n));
            continue;
        }
        // A signal can interrupt the read without ending the output; only end of file or another
        // error leaves the loop.
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(s.output);
    // Waiting comes after reading: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both sides.
    while (::waitpid(s.pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

Ran runSh(const std::string &script, const std::map<std::string, std::string> &env = {},
          const std::optional<std::string> &cwd = std::nullopt) {
    auto res = DisclaimedSpawn::start("/bin/sh", {"-c", script}, env, cwd, true);
    // ASSERT macros return void and cannot be used in a function with a result, hence the check
    // followed by an early return.
    EXPECT_TRUE(res.has_value());
    if (!res) return {};
    return collect(*res);
}

// The count includes the descriptor that opendir itself holds. That one is there in every call, so
// two counts can be compared, but a single count means little.
int openDescriptors() {
    int n = 0;
    DIR *d = ::opendir("/proc/self/fd");
    while (dirent *e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

std::string failure(const std::string &path, const std::optional<std::string> &cwd = {},
                    bool disclaim = true) {
    auto res = DisclaimedSpawn::start(path, {}, {}, cwd, disclaim);
    if (!res) return res.error().text();
    auto s = *res;
    // An unexpected success is cleaned up as well, so it leaves neither a zombie nor an open pipe
    // for the counts that follow.
    collect(s);
    return "started";
}

TEST(DisclaimedSpawn, WithoutDisclaimNothingStartsOnEveryCall) {
    int before = openDescriptors();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(failure("/bin/true", std::nullopt, false),
                  "Diese macOS-Version erlaubt keinen Start ohne die Rechte der Tarn-App");
    EXPECT_EQ(openDescriptors(), before);
    // No child was created that could be reaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD means there is no child at all; a child still running would have made waitpid return
    // 0.
    EXPECT_EQ(errno, ECHILD);
}

TEST(DisclaimedSpawn, StartFailuresCarryTheSystemText) {
    std::string noEnt = std::string("Start fehlgeschlagen: ") + std::strerror(ENOENT);
    int before = openDescriptors();
    EXPECT_EQ(failure("/nonexistent/program"), noEnt);
    // A bare name is not searched along PATH.
    EXPECT_EQ(failure("true"), noEnt);
    EXPECT_EQ(failure("/bin/true", std::string("/nonexistent/folder")), noEnt);
    // A directory exists but cannot be executed, so the text differs from that for a missing path.
    EXPECT_EQ(failure("/usr"), std::string("Start fehlgeschlagen: ") + std::strerror(EACCES));
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(failure("/bin/true"), "started");
}

TEST(DisclaimedSpawn, EnvironmentIsExactlyTheGivenMap) {
    // The shell sets PWD by itself, so that line is filtered out before the comparison with
    // nothing.
    EXPECT_EQ(runSh("export -p | grep -v PWD", {}).output, "");
    EXPECT_EQ(runSh("echo \"$A|$B|${HOME-unset}\"", {{"A", "1"}, {"B", "zwei=2"}}).output,
              "1|zwei=2|unset\n");
}

TEST(DisclaimedSpawn, WorkingFolderGivenOrInherited) {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(runSh("pwd -P").output, std::string(here) + "\n");
    EXPECT_EQ(runSh("pwd -P", {}, std::string("/usr")).output, "/usr\n");
}

TEST(DisclaimedSpawn, OutputAndErrorShareOnePipeAndInputIsEmpty) {
    // cat returns at once only because its input is empty; the letters in order show that both
    // streams share one pipe.
    Ran r = runSh("echo a; echo b >&2; cat; echo c >&2; exit 3");
    EXPECT_EQ(r.output, "a\nb\nc\n");
    EXPECT_EQ(DisclaimedSpawn::decode(r.status), (DisclaimedSpawn::Decoded{true, 3, 0}));
}

TEST(DisclaimedSpawn, ChildSeesNoDescriptorOfTheHelper) {
    // A descriptor without close-on-exec, as a careless library might leave one.
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // dup2 never copies the close-on-exec flag, so 57 would survive an exec unless it is closed on
    // purpose.
    ASSERT_EQ(::dup2(fd, 57), 57);
    int sock[2];
    ASSERT_EQ(::pipe(sock), 0);
    // No pipeline: its pipe would show in the shell's table until the shell closed it; and a
    // command after ls keeps the shell from becoming ls, which would list its own directory.
    Ran r = runSh("ls /proc/$$/fd; true");
    EXPECT_EQ(r.output, "0\n1\n2\n");
    ::close(fd);
    ::close(57);
    ::close(sock[0]);
    ::close(sock[1]);
}

TEST(DisclaimedSpawn, ChildLeadsANewSessionAndProcessGroupWithoutATerminal) {
    // Opening /dev/tty fails without a controlling terminal, which triggers the echo. Errors are
    // redirected first, so the shell's complaint stays out of the output.
    auto res = DisclaimedSpawn::start(
        "/bin/sh", {"-c", "ps -o pgid=,sid= -p $$; true 2>/dev/null </dev/tty || echo ohne"}, {},
        {}, true);
    auto s = *res;
    Ran r = collect(s);
    int group = 0, session = 0;
    std::istringstream(r.output) >> group >> session;
    EXPECT_EQ(group, s.pid) << r.output;
    EXPECT_EQ(session, s.pid) << r.output;
    EXPECT_NE(r.output.find("ohne"), std::string::npos) << r.output;
}

TEST(DisclaimedSpawn, ChildStartsWithDefaultSignals) {
    // The helper ignores SIGPIPE for its socket; a child must not inherit that.
    auto old = std::signal(SIGPIPE, SIG_IGN);
    Ran r = runSh("grep SigIgn /proc/$$/status | cut -f2");
    std::signal(SIGPIPE, old);
    ASSERT_FALSE(r.output.empty());
    unsigned long long ignored = std::stoull(r.output, nullptr, 16);
    // The mask holds signal n at bit n - 1; SIGPIPE is 13 on Linux, so bit 12, or 0x1000, must be
    // clear.
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
}

TEST(DisclaimedSpawn, Decode) {
    struct Case {
        // A raw wait status: the exit code sits in bits 8 to 15, the ending signal in the low
        // seven bits. 15 | 0x80 is 143 and must still give signal 15, with the core flag masked
        // off.
        int status;
        DisclaimedSpawn::Decoded want;
    };
    const Case cases[] = {
        {0, {true, 0, 0}},  {3 << 8, {true, 3, 0}},      {255 << 8, {true, 255, 0}},
        {9, {false, 0, 9}}, {15 | 0x80, {false, 0, 15}}, // core dumped
    };
    for (const auto &c : cases)
        EXPECT_EQ(DisclaimedSpawn::decode(c.status), c.want) << c.status;
}

} // namespace disclaimed_spawn_test
