// What a test starts ends with it, and no test waits on a process for ever. These tests start
// real processes; one that outlives its test (a shell that ignores SIGTERM, a background sleep)
// would make later tests fail for it, or hang the program, and stay on the machine after it.
//
// Every test of this program gets a bound in real time: past it, every process it started is
// killed, which ends whatever waits for them, and the test fails. When a test ends, whatever it
// left running is killed and the test fails. The program is the subreaper of all it starts, so
// that an orphan stays where its test finds it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_processes {

namespace fs = std::filesystem;

// Far above the longest test here on a loaded machine, as root and as an ordinary user.
constexpr std::chrono::seconds kTestBound{90};

struct Entry {
    int ppid = 0;
    char state = '?';
    std::string comm;
};

// The process table as /proc has it. A process may end while it is read: it is then left out.
std::map<int, Entry> processTable() {
    std::map<int, Entry> table;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // "pid (comm) state ppid …": comm may hold spaces and parentheses, the last ')' ends it.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
            continue;
        Entry entry;
        entry.comm = line.substr(open + 1, close - open - 1);
        entry.state = line[close + 2];
        entry.ppid = std::atoi(line.c_str() + close + 4);
        table.emplace(std::stoi(name), std::move(entry));
    }
    return table;
}

// Every process below `root`, parents before their children.
std::vector<std::pair<int, Entry>> below(const std::map<int, Entry> &table, int root) {
    std::multimap<int, int> children;
    for (const auto &[pid, entry] : table)
        children.emplace(entry.ppid, pid);
    std::vector<std::pair<int, Entry>> out;
    std::vector<int> parents{root};
    for (std::size_t i = 0; i < parents.size(); ++i) {
        auto [from, to] = children.equal_range(parents[i]);
        for (auto it = from; it != to; ++it) {
            parents.push_back(it->second);
            out.emplace_back(it->second, table.at(it->second));
        }
    }
    return out;
}

bool running(const Entry &e) {
    return e.state != 'Z' && e.state != 'X';
}

// Kills every process this program started, again and again until none runs (the children of
// one killed come to this program and are found in the next round). Answers those that ran at
// the first look, as "pid (name)". Zombies that are this program's own are reaped.
std::vector<std::string> killEverythingStarted() {
    const int self = ::getpid();
    std::vector<std::string> found;
    for (int round = 0; round < 500; ++round) {
        bool any = false;
        for (const auto &[pid, entry] : below(processTable(), self)) {
            if (!running(entry)) continue;
            any = true;
            if (round == 0) found.push_back(std::to_string(pid) + " (" + entry.comm + ")");
            ::kill(pid, SIGKILL);
        }
        if (!any) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto &[pid, entry] : below(processTable(), self))
        if (entry.ppid == self && !running(entry)) ::waitpid(pid, nullptr, WNOHANG);
    return found;
}

std::string joined(const std::vector<std::string> &items) {
    std::string out;
    for (const auto &s : items)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

class EndWhatTheTestStarted : public ::testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const ::testing::UnitTest &) override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    void OnTestStart(const ::testing::TestInfo &) override {
        {
            std::lock_guard lock(mu_);
            ended_ = false;
            expired_.clear();
        }
        watch_ = std::thread([this] { watch(); });
    }

    // Runs before the result is printed: what is found here still counts for the test.
    void OnTestEnd(const ::testing::TestInfo &) override {
        {
            std::lock_guard lock(mu_);
            ended_ = true;
        }
        wake_.notify_all();
        watch_.join();
        if (!expired_.empty())
            ADD_FAILURE() << "The test ran longer than " << kTestBound.count()
                          << " s; what it had started was killed: " << joined(expired_);
        const auto left = killEverythingStarted();
        if (!left.empty())
            ADD_FAILURE() << "The test left processes running; they were killed: " << joined(left);
    }

private:
    // Past the bound, kills what the test started, and again every few seconds while the test
    // goes on, in case it starts more.
    void watch() {
        std::unique_lock lock(mu_);
        auto deadline = std::chrono::steady_clock::now() + kTestBound;
        while (!wake_.wait_until(lock, deadline, [this] { return ended_; })) {
            lock.unlock();
            std::fprintf(stderr, "Test bound passed: killing what the test started\n");
            auto killed = killEverythingStarted();
            lock.lock();
            expired_.insert(expired_.end(), killed.begin(), killed.end());
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        }
    }

    std::mutex mu_;
    std::condition_variable wake_;
    bool ended_ = false;
    std::vector<std::string> expired_;
    std::thread watch_;
};

[[maybe_unused]] const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndWhatTheTestStarted);
    return true;
}();

} // namespace test_processes
