#pragma once

// A named pipe through which a real child process tells the test that it is ready: its trap
// set, its background child started. A test that drives a real-time loop runs the loop on (and
// with it the time-outs it arms) only once that line came, however long the start took on a
// loaded machine.

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::test {

class ReadyPipe {
public:
    // Opened for reading before the child starts, so that the child's open never blocks.
    explicit ReadyPipe(std::string path) : path_(std::move(path)) {
        ::unlink(path_.c_str());
        if (::mkfifo(path_.c_str(), 0666) == 0) {
            ::chmod(path_.c_str(), 0666); // past the umask: a child of another user writes too
            fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        }
    }
    ~ReadyPipe() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    ReadyPipe(const ReadyPipe &) = delete;
    ReadyPipe &operator=(const ReadyPipe &) = delete;

    const std::string &path() const { return path_; }

    // The child's first line; empty when none came within a minute, a bound against a hang
    // should the child end before it writes.
    std::string line() {
        std::string got;
        while (fd_ >= 0 && got.find('\n') == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            int n = ::poll(&p, 1, 60000);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            char buf[256];
            ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r > 0)
                got.append(buf, static_cast<std::size_t>(r));
            else if (r == 0 || errno != EAGAIN)
                break;
        }
        return got.substr(0, got.find('\n'));
    }

private:
    std::string path_;
    int fd_ = -1;
};

} // namespace tarn::test
