/*
 * Keeps the reason for a stop in two places: in memory behind a mutex, and on disk as a small JSON
 * file. The file's path is derived from the connection files; saving goes through a temporary file
 * and a rename, and reading checks size and shape before handing back the reason. The latch and
 * the store do not call each other, so a stop that should outlast the process needs both. The
 * store remembers nothing but its path, so each call looks at the disk afresh.
 */
#include "core/HaltStore.h"

#include "core/Bounded.h"
#include "core/TokenFiles.h"

#include "core/Log.h"
#include "core/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace tarn::core {

std::optional<std::string> PauseLatch::current() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reason_;
}

void PauseLatch::set(std::optional<std::string> reason) {
    std::lock_guard<std::mutex> guard(lock_);
    reason_ = std::move(reason);
}

bool PauseLatch::stop(const std::string &reason) {
    std::lock_guard<std::mutex> guard(lock_);
    // Compare and store share one lock; with current() and then set(), two threads could both see
    // the old reason and both count as first. A different reason still replaces the held one: "a",
    // "a", "b" gives true, false, true.
    if (reason_ && *reason_ == reason) return false;
    reason_ = reason;
    return true;
}

std::string HaltStore::fnv(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char byte : text) {
        // FNV-1a mixes the byte in before it multiplies; the product wraps modulo 2^64, which
        // unsigned arithmetic defines. An empty text returns the start value, cbf29ce484222325.
        h ^= byte;
        h *= 0x100000001b3ULL;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(h));
    return buf;
}

HaltStore HaltStore::standard(const std::optional<std::string> &tokenFiles,
                              const std::string &folder) {
    std::vector<std::string> pieces = tokenFileList(tokenFiles ? *tokenFiles : std::string{});
    std::string key = "default";
    if (!pieces.empty()) {
        // Sorting makes the key independent of the order in the setting: "b:a" and "a:b" both hash
        // "a", a line feed, "b".
        std::sort(pieces.begin(), pieces.end());
        std::string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i) joined += '\n';
            joined += pieces[i];
        }
        key = fnv(joined);
    }
    std::string path = folder;
    // An empty folder gets no slash, so the path stays relative instead of pointing at the root.
    if (!path.empty() && path.back() != '/') path += '/';
    path += "halt-" + key + ".json";
    return HaltStore(std::move(path));
}

std::optional<std::string> HaltStore::load() const {
    auto r = read();
    // A damaged file looks like no halt here; a caller that must tell the two apart needs read().
    if (!r) return std::nullopt;
    return *r;
}

Expected<std::optional<std::string>, std::string> HaltStore::read() const {
    auto bytes = readRegularFile(url, maxFileBytes);
    if (!bytes) {
        // A missing file is a success holding an absent reason, so a caller has to test both
        // layers.
        if (bytes.error().kind == FileReadError::Kind::missing) return std::optional<std::string>();
        return unexpected(bytes.error().text());
    }
    auto json = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return unexpected(std::string("kein gültiges JSON"));
    if (!json.is_object()) return unexpected(std::string("kein JSON-Objekt"));
    auto it = json.find("reason");
    if (it == json.end() || !it->is_string()) return unexpected(std::string("ohne Grund-Text"));
    // "at" is not looked at: a file without it still counts as a halt.
    return std::optional<std::string>(graphemePrefix(it->get_ref<const std::string &>(), 120));
}

namespace {

std::string isoUtc(double wallSeconds) {
    // Converting NaN or infinity to an integer is undefined, so both become 1970-01-01T00:00:00Z.
    if (!std::isfinite(wallSeconds)) wallSeconds = 0;
    std::time_t t = static_cast<std::time_t>(std::floor(wallSeconds));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The error number comes in as an argument because cleanup such as unlink may overwrite errno
// before the log line is built.
void logSaveFailure(const std::string &path, const char *step, int err) {
    helperLog("not-aus", "Not-Aus nicht gespeichert (" + std::string(step) + " " + path + ": " +
                             std::strerror(err) + ")");
}

bool writeAll(int fd, const std::string &bytes) {
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. After
        // a false return errno still holds the cause, and save() picks it up at once.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool HaltStore::save(const std::string &reason) const {
    return save(reason, SystemClock::instance());
}

bool HaltStore::save(const std::string &reason, const Clock &clock) const {
    namespace fs = std::filesystem;
    const fs::path target(url);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // A failure to create the folder shows up as a failure to create the temporary file.

    nlohmann::ordered_json object;
    object["reason"] = reason;
    object["at"] = isoUtc(clock.wallNow());
    // Invalid UTF-8 in the reason is replaced rather than thrown: the file stays valid JSON.
    const std::string bytes =
        object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

    // Unique temporary name beside the target, so concurrent savers never share one and the
    // rename replaces the file in one step (readers see the old or the new file, never a part).
    std::string tmp = url + ".XXXXXX";
    // mkstemp replaces the six X in place, so tmp then holds the real name that the later unlink
    // and rename need.
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        logSaveFailure(url, "anlegen", errno);
        return false;
    }
    bool ok = writeAll(fd, bytes);
    int err = ok ? 0 : errno;
    // Flushed before the rename, so that the final name does not switch to contents still waiting
    // to be written out.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    // Closed even after a failed write, to release the descriptor; an earlier error is kept as the
    // one to log.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        logSaveFailure(url, "schreiben", err);
        return false;
    }
    if (::rename(tmp.c_str(), url.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        logSaveFailure(url, "ersetzen", err);
        return false;
    }
    return true;
}

void HaltStore::clear() const {
    if (::unlink(url.c_str()) == 0 || errno == ENOENT) return;
    // Something that is no halt file may sit at the path: an empty folder goes as well.
    if ((errno == EISDIR || errno == EPERM) && ::rmdir(url.c_str()) == 0) return;
    helperLog("not-aus",
              "Haltedatei " + url + " nicht entfernt: " + std::string(std::strerror(errno)));
}

// The temporary of a save still under way looks the same as a stray one, so do not run this beside
// a save: its rename would fail.
void HaltStore::removeStrayTemporaries() const {
    namespace fs = std::filesystem;
    const fs::path target(url);
    const std::string prefix = target.filename().string() + ".";
    std::error_code ec;
    fs::directory_iterator it(target.parent_path(), ec);
    if (ec) return;
    // Only this store's own temporaries: "<file name>." and the six characters mkstemp adds.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        // For "halt-default.json" the prefix has 18 characters, so only names of 24 such as
        // "halt-default.json.a1B2c3" match, and the halt file itself does not.
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        if (!it->is_regular_file(ec)) continue;
        fs::remove(it->path(), ec);
    }
}

} // namespace tarn::core
