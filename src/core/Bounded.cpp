/*
 * Puts bounds on input from outside: how deep a JSON value nests and how many bytes a file may
 * bring in. The depth walk keeps its own stack and gives up once the limit is passed. The file
 * reader opens first, then judges type and size on the open descriptor, and checks the size again
 * while reading; failures come back as a FileReadError, whose text() words them.
 */
#include "core/Bounded.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarn::core {

std::size_t jsonDepth(const nlohmann::json &value, std::size_t stopAt) {
    if (!value.is_structured()) return 0;
    // Most values are flat (a call's arguments mostly are): one level, found without a list.
    if (std::none_of(value.begin(), value.end(),
                     [](const nlohmann::json &child) { return child.is_structured(); }))
        return 1;
    std::size_t deepest = 0;
    // Holds pointers into `value` with the level around each. For [[1],{"a":[]}] the levels found
    // are 1, 2 and 3, so the answer is 3; with stopAt 1 the walk returns 2 at the first child.
    std::vector<std::pair<const nlohmann::json *, std::size_t>> todo{{&value, 0}};
    while (!todo.empty()) {
        auto [v, level] = todo.back();
        todo.pop_back();
        if (!v->is_structured()) continue;
        const std::size_t inner = level + 1;
        if (inner > deepest) deepest = inner;
        if (deepest > stopAt) return deepest;
        for (const auto &child : *v)
            if (child.is_structured()) todo.emplace_back(&child, inner);
    }
    return deepest;
}

std::string FileReadError::text() const {
    switch (kind) {
    case Kind::missing:
        return "nicht vorhanden";
    case Kind::notRegular:
        return "keine gewöhnliche Datei";
    case Kind::tooLarge:
        return "zu groß";
    case Kind::unreadable:
        break;
    }
    // Only the unreadable kind gets here, since it alone needs errno explained.
    return std::string("nicht lesbar: ") + std::strerror(error);
}

Expected<std::string, FileReadError> readRegularFile(const std::string &path,
                                                     std::size_t maxBytes) {
    using Kind = FileReadError::Kind;
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) return unexpected(FileReadError{Kind::missing, err});
        return unexpected(FileReadError{Kind::unreadable, err});
    }
    struct stat st {};
    // Asks the descriptor, not the path, so the answer is about the very file that will be read.
    if (::fstat(fd, &st) != 0) {
        // Saved first because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return unexpected(FileReadError{Kind::unreadable, err});
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return unexpected(FileReadError{Kind::notRegular, 0});
    }
    // Turns away a large file before any of it is read; a file of exactly maxBytes passes.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        ::close(fd);
        return unexpected(FileReadError{Kind::tooLarge, 0});
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data came; try again.
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return unexpected(FileReadError{Kind::unreadable, err});
        }
        if (n == 0) break;
        // The file may grow while it is read: the bound holds for what is read.
        if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            return unexpected(FileReadError{Kind::tooLarge, 0});
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace tarn::core
