#pragma once

#include "core/Clock.h"
#include "core/Expected.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::core {

// The current pause or halt reason. The one instance belongs to Control; the session event tap
// may set it from its own thread, hence the lock (held only to copy the value).
class PauseLatch final {
public:
    PauseLatch() = default;
    PauseLatch(const PauseLatch &) = delete;
    PauseLatch &operator=(const PauseLatch &) = delete;

    // The reason; absent while the helper runs.
    std::optional<std::string> current() const;
    // Stores the reason; absent lifts the pause.
    void set(std::optional<std::string> reason);
    // Stores the reason unless the latch already holds exactly it; true when it stored it, so
    // that only the first of several simultaneous stops saves and logs.
    bool stop(const std::string &reason);

private:
    mutable std::mutex lock_;
    std::optional<std::string> reason_;
};

// The emergency stop persisted across a restart: one small JSON file {"reason","at"} per set of
// connection files, so helpers of different node instances do not share a halt.
struct HaltStore {
    // Full path of this helper's halt file.
    std::string url;

    explicit HaltStore(std::string url) : url(std::move(url)) {}

    // The folder under the user's application data folder that holds the halt files.
    static constexpr std::string_view folderName = "Tarn Helper";

    // The store of this helper instance: "halt-<key>.json" in `folder` (the caller's application
    // data folder + "/Tarn Helper"). The key is "default" without connection files, else the
    // FNV-1a hash of the sorted, non-empty ':'-separated entries joined by line feeds.
    // Nothing is created on disk here.
    static HaltStore standard(const std::optional<std::string> &tokenFiles,
                              const std::string &folder);

    // A halt file is a few dozen bytes; anything larger is not one.
    static constexpr std::size_t maxFileBytes = 64 * 1024;

    // The saved reason (its first 120 characters), or absent for a missing, damaged or foreign
    // file.
    std::optional<std::string> load() const;
    // What is at the halt path: absent when nothing is, the reason of a readable halt, or why
    // something that exists there cannot be read as a halt (damaged, empty, of another shape,
    // not a regular file, too large). Only a regular file is opened, without blocking.
    Expected<std::optional<std::string>, std::string> read() const;
    // Writes the file atomically (temporary file + rename), creating its folder. False when it
    // could not be written; the failure is logged with tag "not-aus".
    bool save(const std::string &reason) const;
    bool save(const std::string &reason, const Clock &clock) const;
    // Removes the file (an empty folder in its place too); a missing file is fine, any other
    // failure is logged.
    void clear() const;
    // Removes the temporary files a save left behind when the process died mid-write.
    void removeStrayTemporaries() const;

    // FNV-1a 64-bit of the UTF-8 bytes, lower-case hexadecimal without leading zeros.
    static std::string fnv(std::string_view text);
};

} // namespace tarn::core
