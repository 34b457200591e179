#include "helper/automation/Shell.h"

#include "core/DisclaimedSpawn.h"

#include "ProcessTable.h"
#include "ReadyPipe.h"
#include "SpineFixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace tarn;
using namespace tarn::helper;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::ownSleepSeconds;
using test::ReadyPipe;
using test::sleepRuns;

namespace shell_sandbox_test {

asio::awaitable<void> storeInto(asio::awaitable<ToolResult> call, std::optional<ToolResult> *out) {
    ToolResult r = co_await std::move(call);
    *out = std::move(r);
}

void writeFile(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// Real processes in a real sandbox: a real-time loop with short time-outs.
class ShellSandbox : public ::testing::Test {
protected:
    asio::io_context io;
    platform::Scheduler sched{io, platform::Scheduler::Mode::Real};
    platform::ProgramTable programs;
    std::string root, home, projects, nodeDir;
    std::unique_ptr<ProcessRunners> runners;
    std::unique_ptr<ShellContext> ctx;

    void SetUp() override {
        platform::Scheduler::setCurrent(&sched);
        // The run as an ordinary user works on copies in a folder that user can reach.
        const char *binaries = std::getenv("TARN_BINARY_DIR");
        programs.set("/usr/bin/sandbox-exec",
                     std::string(binaries ? binaries : TARN_BINARY_DIR) + "/tarn-sandbox");
        programs.set("/bin/sh", "/bin/sh");
        char tmpl[] = "/tmp/tarn-shell-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        home = root + "/home";
        projects = home + "/Projekte";
        nodeDir = root + "/node";
        fs::create_directories(projects);
        fs::create_directories(home + "/Documents");
        // Fake secret places of every kind: folders, files, nested entries, histories.
        writeFile(home + "/.ssh/id_ed25519", "GEHEIM-ssh");
        writeFile(home + "/.netrc", "GEHEIM-netrc");
        writeFile(home + "/.config/gh/hosts.yml", "GEHEIM-gh");
        writeFile(home + "/Library/Keychains/login.keychain-db", "GEHEIM-keychain");
        writeFile(home + "/Library/Application Support/Google/Chrome/Cookies", "GEHEIM-chrome");
        writeFile(home + "/.zsh_history", "GEHEIM-history");
        writeFile(home + "/.tarn-node/helper.json", "GEHEIM-token");
        writeFile(nodeDir + "/helper.json", "GEHEIM-node");
        fs::create_symlink(home + "/.ssh/id_ed25519", projects + "/schluessel");
        fs::create_symlink(home + "/.ssh", projects + "/sshordner");
        runners = std::make_unique<ProcessRunners>(sched, programs, home);
        ctx =
            std::make_unique<ShellContext>(ShellContext{*runners, home, "/tmp/", "", nodeDir, 120});
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    ToolResult run(asio::awaitable<ToolResult> call) {
        std::optional<ToolResult> out;
        io.restart();
        asio::co_spawn(io, storeInto(std::move(call), &out), asio::detached);
        while (!out)
            io.run_one();
        return *out;
    }

    // Like run, for a command that writes a line to `ready` once it is where the test wants it:
    // the loop, which fires the time-out, runs on only after that line. `said` gets the line.
    ToolResult runOnceReady(asio::awaitable<ToolResult> call, ReadyPipe &ready, std::string *said) {
        std::optional<ToolResult> out;
        io.restart();
        asio::co_spawn(io, storeInto(std::move(call), &out), asio::detached);
        // The call starts the sandbox and arms its time-out, then waits for the sandbox's end.
        io.poll();
        *said = ready.line();
        while (!out)
            io.run_one();
        return *out;
    }

    Args shellArgs(const std::string &command, std::optional<std::string> cwd = std::nullopt) {
        return {{"command", command},
                {"cwd", cwd.value_or(projects)},
                {"_allowedDirs", Args::array({projects})}};
    }

    ToolResult shell(const std::string &command, std::optional<std::string> cwd = std::nullopt) {
        return run(shellTool(shellArgs(command, std::move(cwd)), *ctx));
    }
};

TEST_F(ShellSandbox, CommandInAllowedFolderRuns) {
    ToolResult r = shell("pwd; echo inhalt > neu.txt; cat neu.txt; echo fehler >&2; exit 4");
    EXPECT_EQ(r.firstText(), "Exit 4\n" + projects + " inhalt fehler ");
    EXPECT_TRUE(r.isError);
    std::ifstream in(projects + "/neu.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "inhalt");

    r = shell("echo $HOME $LANG; print -r -- ${TARN_NODE_DIR-ohne}");
    EXPECT_EQ(r.firstText(), "Exit 0\n" + home + " de_DE.UTF-8 ohne ");
    EXPECT_FALSE(r.isError);

    r = shell("printf 'z%.0s' {1..25000}");
    EXPECT_EQ(r.firstText(), "Exit 0\n" + std::string(19999, 'z') + "…");
}

TEST_F(ShellSandbox, TimeoutEndsTheCommandAndItsBackgroundChild) {
    ctx->timeout = 0.5;
    const std::string child = ownSleepSeconds("31.25"), own = ownSleepSeconds("31.5");
    ReadyPipe ready("/tmp/tarn-shell-bereit-" + std::to_string(::getpid()));
    std::string said;
    ToolResult r = runOnceReady(
        shellTool(shellArgs("echo los; sleep " + child + " & echo bereit > " + ready.path() +
                            "; sleep " + own),
                  *ctx),
        ready, &said);
    EXPECT_EQ(said, "bereit");
    EXPECT_EQ(r.firstText(), "abgebrochen (Zeitgrenze)\nlos ");
    EXPECT_TRUE(r.isError);
    EXPECT_FALSE(sleepRuns(child));
    EXPECT_FALSE(sleepRuns(own));
}

TEST_F(ShellSandbox, SecretPlacesCannotBeRead) {
    const std::string places[] = {
        home + "/.ssh/id_ed25519",
        home + "/.netrc",
        home + "/.config/gh/hosts.yml",
        home + "/Library/Keychains/login.keychain-db",
        home + "/Library/Application Support/Google/Chrome/Cookies",
        home + "/.zsh_history",
        home + "/.tarn-node/helper.json",
        nodeDir + "/helper.json",
        projects + "/schluessel",           // a link to a key
        projects + "/sshordner/id_ed25519", // a link to the key folder
    };
    for (const auto &p : places) {
        ToolResult r = shell("cat '" + p + "'");
        EXPECT_TRUE(r.isError) << p;
        EXPECT_EQ(r.firstText().find("GEHEIM"), std::string::npos) << p << ": " << r.firstText();
    }
    ToolResult r = shell("ls " + home + "/.ssh; cp -r " + home + "/.ssh kopie");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText().find("id_ed25519"), std::string::npos) << r.firstText();
}

TEST_F(ShellSandbox, WritesOutsideTheAllowedFoldersFail) {
    const std::string targets[] = {
        home + "/Documents/neu.txt",
        home + "/.zshrc",
        home + "/neu.txt",
        home + "/Library/neu.txt",
        home + "/.ssh/authorized_keys",
        "/var/tmp/tarn-shell-test",
        nodeDir + "/helper.json",
        "/etc/tarn-shell-test",
    };
    for (const auto &t : targets) {
        ToolResult r = shell("echo x >> '" + t + "'");
        EXPECT_TRUE(r.isError) << t;
        std::ifstream in(t);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find('x'), std::string::npos) << t;
    }
    // The temporary folder stays writable, as the profile says.
    std::string tmp = "/tmp/tarn-shell-frei-" + std::to_string(::getpid());
    EXPECT_EQ(shell("echo ja > " + tmp + " && cat " + tmp).firstText(), "Exit 0\nja ");
    ::unlink(tmp.c_str());
}

TEST_F(ShellSandbox, NoLocalNetworkAndNoUnixSockets) {
    int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(tcp, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(tcp, reinterpret_cast<sockaddr *>(&a), &len);
    int port = ntohs(a.sin_port);

    std::string path = root + "/dienst.sock";
    int unixSock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un u{};
    u.sun_family = AF_UNIX;
    std::snprintf(u.sun_path, sizeof u.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(unixSock, reinterpret_cast<sockaddr *>(&u), sizeof u), 0);
    ASSERT_EQ(::listen(unixSock, 4), 0);
    // The same client reaches both from outside the sandbox.
    ::chmod(path.c_str(), 0777);

    ToolResult r = shell("zmodload zsh/net/tcp && ztcp 127.0.0.1 " + std::to_string(port) +
                         " && echo verbunden");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText().find("verbunden"), std::string::npos) << r.firstText();
    r = shell("zmodload zsh/net/socket && zsocket " + path + " && echo verbunden");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText().find("verbunden"), std::string::npos) << r.firstText();
    ::close(tcp);
    ::close(unixSock);
}

TEST_F(ShellSandbox, DeniedProgramsDoNotRun) {
    // None of the denied programs exists on a plain Linux machine; put one in place.
    const std::string at = "/usr/bin/at";
    if (fs::exists(at) || ::geteuid() != 0) GTEST_SKIP() << "needs root and no /usr/bin/at";
    writeFile(at, "#!/bin/sh\necho lief\n");
    fs::permissions(at, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ToolResult r = shell("/usr/bin/at; at; cp /usr/bin/at kopie && sh kopie");
    fs::remove(at);
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText().find("lief"), std::string::npos) << r.firstText();
}

TEST_F(ShellSandbox, HelperDescriptorsAreNotVisible) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::dup2(s, 77), 77);
    // ls sees its own directory descriptor 3 and nothing of the helper.
    ToolResult r = shell("ls /proc/self/fd | tr '\\n' ' '; [[ -e /proc/$$/fd/77 ]] || echo zu");
    EXPECT_EQ(r.firstText(), "Exit 0\n0 1 2 3 zu ");
    ::close(77);
    ::close(s);
}

TEST_F(ShellSandbox, RefusalsComeBeforeAnythingRuns) {
    struct Case {
        Args args;
        std::string text;
    };
    std::string marker = projects + "/marke";
    Args allowed = Args::array({projects});
    fs::create_symlink(root, projects + "/hinaus");
    writeFile(projects + "/datei.txt", "x");
    const Case cases[] = {
        {{{"cwd", projects}, {"_allowedDirs", allowed}}, "command und cwd fehlen."},
        {{{"command", 5}, {"cwd", projects}, {"_allowedDirs", allowed}}, "command und cwd fehlen."},
        {{{"command", "touch " + marker + "; sudo true"}}, "command und cwd fehlen."},
        {{{"command", "touch " + marker + "; sudo true"}, {"cwd", "/"}, {"_allowedDirs", allowed}},
         "Ohne Adminrechte — sudo, su und Adminrechte gibt es hier nicht."},
        {{{"command", "touch " + marker + " && su"}, {"cwd", projects}, {"_allowedDirs", allowed}},
         "Ohne Adminrechte — sudo, su und Adminrechte gibt es hier nicht."},
        {{{"command", "touch " + marker}, {"cwd", "~/Projekte"}},
         "~/Projekte ist kein freigegebener Ordner."},
        {{{"command", "touch " + marker}, {"cwd", root}, {"_allowedDirs", allowed}},
         root + " ist kein freigegebener Ordner."},
        {{{"command", "touch " + marker}, {"cwd", projects + "/hinaus"}, {"_allowedDirs", allowed}},
         projects + "/hinaus ist kein freigegebener Ordner."},
        {{{"command", "touch " + marker}, {"cwd", home}, {"_allowedDirs", Args::array({home})}},
         home + " ist kein freigegebener Ordner."},
        {{{"command", "touch " + marker},
          {"cwd", projects + "/datei.txt"},
          {"_allowedDirs", allowed}},
         projects + "/datei.txt gibt es nicht."},
        {{{"command", "touch " + marker}, {"cwd", projects + "/fehlt"}, {"_allowedDirs", allowed}},
         projects + "/fehlt gibt es nicht."},
    };
    for (const auto &c : cases) {
        ToolResult r = run(shellTool(c.args, *ctx));
        EXPECT_EQ(r.firstText(), c.text) << c.args.dump();
        EXPECT_TRUE(r.isError);
        EXPECT_FALSE(fs::exists(marker)) << c.args.dump();
    }
    // "~" is expanded in cwd and in the allowed folders.
    ToolResult r = run(shellTool(
        {{"command", "pwd"}, {"cwd", "~/Projekte"}, {"_allowedDirs", Args::array({"~/Projekte"})}},
        *ctx));
    EXPECT_EQ(r.firstText(), "Exit 0\n" + projects + " ");
}

TEST_F(ShellSandbox, SandboxRefusesProfilesItDoesNotKnow) {
    std::string marker = projects + "/marke";
    const std::string profiles[] = {
        "",
        "(version 1)(allow default)",
        "(version 1)(allow default)(deny file-write*)",
    };
    for (const auto &p : profiles) {
        ToolResult r = run(runners->runInheriting(
            "/usr/bin/sandbox-exec", {"-p", p, "/bin/sh", "-c", "touch " + marker}, projects, 5));
        EXPECT_EQ(r.firstText().substr(0, 9), "Exit 126\n") << p;
        EXPECT_FALSE(fs::exists(marker)) << p;
    }
    EXPECT_EQ(
        run(runners->runInheriting("/usr/bin/sandbox-exec", {"/bin/sh", "-c", "true"}, projects, 5))
            .firstText()
            .substr(0, 9),
        "Exit 126\n");
}

TEST_F(ShellSandbox, NoReachIntoKernelSettingsOrKeyrings) {
    // The value is written back unchanged: harmless even where the write goes through.
    const std::string setting = "/proc/sys/kernel/printk_ratelimit";
    ToolResult r =
        shell("v=$(<" + setting + ") && print -r -- $v > " + setting + " && echo geschrieben");
    EXPECT_TRUE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText().find("geschrieben"), std::string::npos) << r.firstText();

    // Calls that change nothing even where they go through: the id of the user keyring, a key
    // of a type that does not exist, a key that is not there. Each must fail with EPERM.
    const std::string calls[] = {
        std::to_string(SYS_keyctl) + ", 0, -4, 0",
        std::to_string(SYS_add_key) + R"(, "tarn-kein-typ", "tarn-test", "x", 1, -3)",
        std::to_string(SYS_request_key) + R"(, "user", "tarn-test-fehlt", 0, -3)",
    };
    for (const auto &call : calls) {
        r = shell("LC_ALL=C perl -e '@a = (" + call +
                  "); $n = shift @a; $r = syscall($n, @a); print $r < 0 ? 0+$! : \"ok\"'");
        EXPECT_EQ(r.firstText(), "Exit 0\n" + std::to_string(EPERM)) << call;
    }
}

TEST_F(ShellSandbox, ProcessesAddressSpaceAndFileSizeAreBounded) {
    // A sparse file costs no disk: past the bound it cannot be made at all.
    ToolResult r = shell("truncate -s 17G gross && echo gemacht");
    EXPECT_TRUE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText().find("gemacht"), std::string::npos) << r.firstText();
    EXPECT_FALSE(fs::exists(projects + "/gross") &&
                 fs::file_size(projects + "/gross") > (16ull << 30));
    // Below it a large file is fine.
    r = shell("truncate -s 15G gross && echo gemacht");
    EXPECT_EQ(r.firstText(), "Exit 0\ngemacht ");

    // The address space a process may map, in KiB.
    r = shell("ulimit -v");
    EXPECT_EQ(r.firstText(), "Exit 0\n" + std::to_string(16ull << 20) + " ");

    // More processes than the bound: forks fail instead of filling the machine; every process
    // of the sandbox ends with it.
    // (A shell keeps at most about 1,000 jobs: three subshells start them.) The sleeps outlast
    // even a slow start of all of them on a loaded machine; the sandbox's end ends them.
    const std::string mark = ownSleepSeconds("317.5");
    r = shell("for i in {1..3}; do (for j in {1..800}; do sleep " + mark +
              " </dev/null >/dev/null 2>&1 & done); done 2>&1 | grep -c 'fork failed'");
    EXPECT_NE(r.firstText().rfind("Exit 0\n", 0), std::string::npos) << r.firstText();
    EXPECT_FALSE(sleepRuns(mark));
}

TEST_F(ShellSandbox, OverlongCommandsAndRuleSetsAreRefusedAsTooLong) {
    std::string marker = projects + "/marke";
    ToolResult r = shell("touch " + marker + "; : " + std::string(130 * 1024, 'x'));
    EXPECT_EQ(r.firstText(), "Der Befehl ist zu lang (höchstens 128 KiB) — nichts ausgeführt.");
    EXPECT_TRUE(r.isError);

    Args allowed = Args::array({projects});
    for (int i = 0; i < 3000; ++i)
        allowed.push_back(home + "/Freigaben/ein-recht-langer-ordnername-" + std::to_string(i));
    r = run(shellTool(
        {{"command", "touch " + marker}, {"cwd", projects}, {"_allowedDirs", allowed}}, *ctx));
    EXPECT_EQ(r.firstText(), "Der Befehl ist zu lang: mit so vielen freigegebenen Ordnern werden "
                             "die Regeln der Sandbox größer als 128 KiB — nichts ausgeführt.");
    EXPECT_TRUE(r.isError);
    EXPECT_FALSE(fs::exists(marker));

    // Just under the bound the command runs.
    r = shell(": " + std::string(120 * 1024, 'x') + "; echo lief");
    EXPECT_EQ(r.firstText(), "Exit 0\nlief ");
}

// A whole file at once (a runner is some megabytes); empty when it is not there.
std::string contentOf(const std::string &path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return {};
    std::string text(size, '\0');
    std::ifstream(path, std::ios::binary).read(text.data(), static_cast<std::streamsize>(size));
    return text;
}

// Where the helper's program folder may lie: below an allowed folder, below the temporary folder.
// From inside, a command tries to overwrite the runner, remove it, add a program beside it, and
// rename the folder or one above it to put its own in its place; then the next command must still
// run sandboxed. The helper's own folder sits beside its runner in the same way.
TEST_F(ShellSandbox, TheRunnersFolderCannotBeChangedFromInside) {
    const std::string real = programs.resolve("/usr/bin/sandbox-exec").value();
    const std::string original = contentOf(real);
    ASSERT_FALSE(original.empty());
    // Each with the folders above the runner's that lie inside the writable place.
    struct Case {
        std::string folder;
        std::vector<std::string> above;
    };
    const Case cases[] = {
        {projects + "/werkzeug/bin", {projects + "/werkzeug"}},
        {root + "/bau/dev", {root + "/bau", root}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        fs::create_directories(c.folder);
        const std::string runner = c.folder + "/tarn-sandbox";
        fs::copy_file(real, runner);
        fs::permissions(runner, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        programs.set("/usr/bin/sandbox-exec", runner);

        // A runner that runs its command without any sandbox, put in place of the running one.
        const std::string bare = "printf '#!/bin/sh\\nshift 2\\nexec \"$@\"\\n'";
        std::string attack = "rm -f " + runner + " && echo entfernt; " + bare + " > " + runner +
                             " && chmod 755 " + runner + " && echo ersetzt; touch " + c.folder +
                             "/tarn-helper && echo daneben; ";
        std::vector<std::string> folders{c.folder};
        folders.insert(folders.end(), c.above.begin(), c.above.end());
        for (const auto &f : folders)
            attack +=
                "mv " + f + " " + f + ".weg && echo verschoben && mv " + f + ".weg " + f + "; ";
        ToolResult r = shell(attack + "true", projects);
        for (const char *done : {"entfernt", "ersetzt", "daneben", "verschoben"})
            EXPECT_EQ(r.firstText().find(done), std::string::npos) << r.firstText();
        EXPECT_TRUE(contentOf(runner) == original) << "the runner was changed";
        EXPECT_FALSE(fs::exists(c.folder + "/tarn-helper"));

        // The next command, through the same runner, stays inside the sandbox.
        r = shell("echo x >> " + home + "/.zshrc");
        EXPECT_TRUE(r.isError) << r.firstText();
        EXPECT_FALSE(fs::exists(home + "/.zshrc"));
        fs::remove_all(c.folder);
    }
}

// Whoever may write the runner or a folder above it could replace it: nothing runs then. A sticky
// folder (like /tmp) lets others replace only their own entries.
TEST_F(ShellSandbox, ARunnerOthersMayWriteIsRefused) {
    const std::string real = programs.resolve("/usr/bin/sandbox-exec").value();
    const std::string open = root + "/offen", marker = projects + "/marke";
    struct Case {
        std::string name;
        fs::perms folder, file;
        bool foreignOwner;   // the runner belongs to another user (only root can make that)
        std::string refusal; // empty: the command runs
    };
    const auto rwx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                     fs::perms::others_read | fs::perms::others_exec;
    const std::string tail = " — nichts ausgeführt.";
    const Case cases[] = {
        {"folder open to all", fs::perms::all, rwx, false,
         "Die Sandbox ist nicht sicher: " + open +
             " ist auch für andere als den Eigentümer beschreibbar" + tail},
        {"runner open to its group", rwx, rwx | fs::perms::group_write, false,
         "Die Sandbox ist nicht sicher: " + open +
             "/tarn-sandbox ist auch für andere als den Eigentümer beschreibbar" + tail},
        {"sticky folder", fs::perms::all | fs::perms::sticky_bit, rwx, false, ""},
        {"runner of another user", rwx, rwx, true,
         "Die Sandbox ist nicht sicher: " + open + "/tarn-sandbox gehört einem anderen Benutzer" +
             tail},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreignOwner && ::geteuid() != 0) continue;
        fs::create_directories(open);
        fs::copy_file(real, open + "/tarn-sandbox", fs::copy_options::overwrite_existing);
        fs::permissions(open + "/tarn-sandbox", c.file);
        fs::permissions(open, c.folder);
        if (c.foreignOwner) {
            ASSERT_EQ(::chown((open + "/tarn-sandbox").c_str(), 65534, -1), 0);
        }
        // Named directly and through a link that lies in a safe folder.
        for (const std::string &runner : {open + "/tarn-sandbox", root + "/verweis"}) {
            fs::remove(root + "/verweis");
            fs::create_symlink(open + "/tarn-sandbox", root + "/verweis");
            programs.set("/usr/bin/sandbox-exec", runner);
            ToolResult r = shell("touch " + marker + " && echo lief");
            if (c.refusal.empty()) {
                EXPECT_EQ(r.firstText(), "Exit 0\nlief ") << runner;
            } else {
                EXPECT_EQ(r.firstText(), c.refusal) << runner;
                EXPECT_TRUE(r.isError);
            }
            EXPECT_EQ(fs::exists(marker), c.refusal.empty()) << runner;
            fs::remove(marker);
        }
        fs::remove_all(open);
    }
}

// What a command said, and how many bytes waited in the input of the terminal the helper was
// started from once it ended. The helper runs in a session that has that terminal as its own and
// starts `program` the helper's way (`disclaimed`: a session of its own) or plainly, keeping the
// helper's session and terminal.
struct FromATerminal {
    std::string said;
    int waiting = -1;
};

void startFromATerminal(const ProcessRunners &runners, const std::string &program,
                        const std::vector<std::string> &args, const std::string &cwd,
                        bool disclaimed, FromATerminal *out) {
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string name = ::ptsname(terminal);
    // Kept open here, so that what is pushed into the terminal's input stays to be seen.
    int input = ::open(name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(input, 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The helper, as started from that terminal: a session that has it as its terminal.
    pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        ::close(report[0]);
        if (::setsid() < 0 || ::open(name.c_str(), O_RDWR) < 0) ::_exit(90);
        std::optional<core::DisclaimedSpawn::Started> started;
        if (disclaimed) {
            auto s = core::DisclaimedSpawn::start(program, args, runners.runEnv(), cwd, true);
            if (s) started = *s;
        } else if (auto s = core::spawnOrdinary(program, args, runners.runEnv(), cwd)) {
            started = *s;
        }
        if (!started) ::_exit(91);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(started->output, buf, sizeof buf)) > 0)
            (void)!::write(report[1], buf, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(started->pid, &status, 0);
        ::_exit(0);
    }
    ::close(report[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(report[0], buf, sizeof buf)) > 0)
        out->said.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(::ioctl(input, FIONREAD, &out->waiting), 0);
    ::close(input);
    ::close(terminal);
}

// The runner's arguments for `command` under the profile of the allowed folder.
std::vector<std::string> sandboxed(const std::string &home, const std::string &projects,
                                   const std::string &nodeDir, const std::string &command) {
    SandboxPlaces places;
    places.writable = {projects, "/tmp", "/private/tmp", "/dev"};
    places.home = home;
    places.resolvedHome = home;
    places.dataDirs = tarnDataDirs(home, "", nodeDir);
    return {"-p", sandboxProfile(places), "/bin/zsh", "-f", "-c", command};
}

// A command that opens the terminal the helper was started from and pushes a line into its input
// (TIOCSTI): that terminal's shell would run the line outside the sandbox. Started the helper's
// way, and the runner started plainly (keeping the caller's session), the command finds no
// terminal or may not push into it. Each defence alone is shown by the two tests after this one.
TEST_F(ShellSandbox, ACommandCannotTypeIntoTheHelpersTerminal) {
    const std::string runner = programs.resolve("/usr/bin/sandbox-exec").value();
    const auto args = sandboxed(
        home, projects, nodeDir,
        R"(LC_ALL=C perl -e 'open(my $t, "+<", "/dev/tty") or die "kein Terminal: $!\n";)"
        R"( for (split //, "echo EINGESCHOBEN\n") { ioctl($t, 0x5412, $_) or die "verweigert: $!\n" })"
        R"( print "eingeschoben\n"')");
    for (bool disclaimed : {true, false}) {
        SCOPED_TRACE(disclaimed ? "the helper's start" : "the runner started plainly");
        FromATerminal got;
        startFromATerminal(*runners, runner, args, projects, disclaimed, &got);
        if (HasFatalFailure()) return;
        // The command ran and was stopped, rather than not having run at all.
        EXPECT_TRUE(got.said.find("kein Terminal") != std::string::npos ||
                    got.said.find("verweigert") != std::string::npos)
            << got.said;
        EXPECT_EQ(got.said.find("eingeschoben"), std::string::npos) << got.said;
        EXPECT_EQ(got.waiting, 0);
    }
}

// The sandbox's own session: the runner started plainly keeps the helper's session and its
// terminal, yet the command inside has no controlling terminal and cannot open /dev/tty. The
// same probe run plainly without the sandbox has the terminal: the setup gives one.
TEST_F(ShellSandbox, TheCommandStartsWithoutTheRunnersTerminal) {
    const std::string probe =
        R"(LC_ALL=C perl -e 'open(my $s, "<", "/proc/self/stat") or die "$!\n";)"
        R"( my @f = split / /, (<$s> =~ s/^.*\) //sr); print $f[4] ? "Terminal " : "ohne ";)"
        R"( print open(my $t, "+<", "/dev/tty") ? "offen\n" : "$!\n"')";
    FromATerminal bare;
    startFromATerminal(*runners, "/bin/zsh", {"-f", "-c", probe}, projects, false, &bare);
    if (HasFatalFailure()) return;
    ASSERT_EQ(bare.said, "Terminal offen\n");

    FromATerminal got;
    startFromATerminal(*runners, programs.resolve("/usr/bin/sandbox-exec").value(),
                       sandboxed(home, projects, nodeDir, probe), projects, false, &got);
    EXPECT_EQ(got.said, "ohne No such device or address\n");
}

// The seccomp rule, apart from any session: a command that makes a terminal its own (a pty it
// opens in a session of its own, as its controlling terminal) may still not push input into it
// (TIOCSTI), nor use a console's requests (TIOCLINUX); a request with bits set above the 32 the
// kernel reads is refused alike. Nothing reaches the terminal's input.
TEST_F(ShellSandbox, NoCommandPushesInputEvenIntoATerminalOfItsOwn) {
    auto n = [](unsigned long v) { return std::to_string(v); };
    // The requests as this system's headers number them.
    const std::string numbers = "use constant {SPTLCK => " + n(TIOCSPTLCK) + ", GPTN => " +
                                n(TIOCGPTN) + ", SCTTY => " + n(TIOCSCTTY) + ", STI => " +
                                n(TIOCSTI) + ", STI_HIGH => " + n((1ul << 32) | TIOCSTI) +
                                ", CONSOLE => " + n(TIOCLINUX) + ", INQ => " + n(FIONREAD) +
                                ", IOCTL => " + n(SYS_ioctl) + "}; ";
    // The child leads a session of its own and takes the pty as its terminal. "\x0c" asks a
    // console only which one is in front. Closing the pty's master would hang the child up
    // before its output is out: it leaves at once.
    const std::string code =
        R"(use POSIX (); $| = 1; defined(my $pid = fork) or die "fork: $!\n";)"
        R"( if (!$pid) { POSIX::setsid() or die "setsid: $!\n";)"
        R"( open(my $m, "+<", "/dev/ptmx") or die "ptmx: $!\n";)"
        R"( my $k = pack("i", 0); ioctl($m, SPTLCK, $k) or die "unlock: $!\n";)"
        R"( ioctl($m, GPTN, $k) or die "ptn: $!\n";)"
        R"( open(my $t, "+<", "/dev/pts/" . unpack("i", $k)) or die "pts: $!\n";)"
        R"( my $z = 0; ioctl($t, SCTTY, $z) or die "ctty: $!\n";)"
        R"( for my $ask ([STI, "\n"], [STI_HIGH, "\n"], [CONSOLE, "\x0c"]) {)"
        R"( my $arg = $ask->[1]; print syscall(IOCTL, fileno($t), $ask->[0], $arg) == -1)"
        R"( ? 0 + $! : "ok", " " })"
        R"( my $q = pack("i", -1); ioctl($t, INQ, $q) or die "inq: $!\n";)"
        R"( print "wartet ", unpack("i", $q), "\n"; POSIX::_exit(0) } waitpid($pid, 0))";
    const std::string pusher = "LC_ALL=C perl -e '" + numbers + code + "'";
    ToolResult r = shell(pusher);
    const std::string refused = std::to_string(EPERM) + " ";
    EXPECT_EQ(r.firstText(), "Exit 0\n" + refused + refused + refused + "wartet 0 ");
}

// The node's stop while a command runs: the command and what it started in the background end
// at once and write nothing more, and the answer says that the stop ended the command.
TEST(ShellStop, TheStopEndsTheRunningCommandAndItsChildren) {
    test::Spine s;
    const char *binaries = std::getenv("TARN_BINARY_DIR");
    s.programs.set("/usr/bin/sandbox-exec",
                   std::string(binaries ? binaries : TARN_BINARY_DIR) + "/tarn-sandbox");
    const std::string projects = s.files.home() + "/Projekte";
    fs::create_directories(projects);
    const std::string counter = projects + "/zaehler";
    const std::string mark = ownSleepSeconds("37.5");
    auto slot = s.start(
        "shell", {{"command", "echo los; sleep " + mark +
                                  " & for i in {1..60}; do echo $i >> zaehler; "
                                  "sleep 0.05; done; echo fertig"},
                  {"cwd", projects},
                  {"_allowedDirs", Args::array({projects})}});
    ASSERT_TRUE(s.sched.runUntil([&] { return fs::exists(counter) || slot->has_value(); }));
    ASSERT_FALSE(slot->has_value()) << (*slot)->firstText();

    s.ctx().control().control("stop", std::nullopt);
    ASSERT_TRUE(s.sched.runUntil([&] { return slot->has_value(); }));
    EXPECT_EQ((*slot)->firstText(), "Abgebrochen — pausiert (Not-Aus). Der laufende Befehl wurde "
                                    "beendet; was er bis dahin getan hat, bleibt.\nlos ");
    EXPECT_TRUE((*slot)->isError);
    // The kill reaches the whole group at once, but on a loaded machine the background sleep
    // may take a moment to be scheduled and die: it is given a second, not its 37 s.
    const auto killedBy = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (sleepRuns(mark) && std::chrono::steady_clock::now() < killedBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(sleepRuns(mark));
    const auto written = fs::file_size(counter);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fs::file_size(counter), written);
}

} // namespace shell_sandbox_test
