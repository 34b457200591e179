#include "core/DisclaimedSpawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace tarn::core {

namespace {

// NUL-terminated copies that live as long as the spawn call.
struct CStrings {
    std::vector<std::string> owned;
    std::vector<char *> ptrs;
    void add(std::string s) { owned.push_back(std::move(s)); }
    char *const *finish() {
        ptrs.clear();
        for (auto &s : owned)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
        return ptrs.data();
    }
};

enum class Failure { none, attrInit, attrFlags, pipe, spawn };

struct Outcome {
    Failure failure = Failure::none;
    int error = 0;
    DisclaimedSpawn::Started started;
};

Outcome spawnImpl(const std::string &path, const std::vector<std::string> &args,
                  const std::map<std::string, std::string> &env,
                  const std::optional<std::string> &cwd, bool newSession) {
    Outcome out;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        out.failure = Failure::attrInit;
        return out;
    }
    // The helper may ignore SIGPIPE or block signals on its threads; a child starts clean.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A session of its own, which also makes it the leader of a new process group: it has no
    // controlling terminal, so it cannot push input into the terminal the helper runs in.
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    if (posix_spawnattr_setflags(&attr, flags) != 0 ||
        posix_spawnattr_setsigmask(&attr, &none) != 0 ||
        posix_spawnattr_setsigdefault(&attr, &all) != 0) {
        posix_spawnattr_destroy(&attr);
        out.failure = Failure::attrFlags;
        return out;
    }
    int fds[2];
    // Close-on-exec so that a spawn on another thread never inherits this pipe.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        posix_spawnattr_destroy(&attr);
        out.failure = Failure::pipe;
        return out;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // Linux has no close-on-exec-by-default flag: close everything else explicitly, so the
    // helper's socket never reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());

    CStrings argv, envp;
    argv.add(path);
    for (const auto &a : args)
        argv.add(a);
    for (const auto &[k, v] : env)
        envp.add(k + "=" + v);

    pid_t pid = -1;
    int e = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.finish(), envp.finish());
    ::close(fds[1]);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (e != 0) {
        ::close(fds[0]);
        out.failure = Failure::spawn;
        out.error = e;
        return out;
    }
    out.started = {static_cast<int>(pid), fds[0]};
    return out;
}

} // namespace

namespace DisclaimedSpawn {

Expected<Started, SpawnError> start(const std::string &path, const std::vector<std::string> &args,
                                    const std::map<std::string, std::string> &env,
                                    const std::optional<std::string> &cwd, bool disclaimAvailable) {
    if (!disclaimAvailable)
        return unexpected(
            SpawnError{"Diese macOS-Version erlaubt keinen Start ohne die Rechte der Tarn-App"});
    Outcome o = spawnImpl(path, args, env, cwd, true);
    switch (o.failure) {
    case Failure::none:
        return o.started;
    case Failure::attrInit:
        return unexpected(SpawnError{"posix_spawnattr_init fehlgeschlagen"});
    case Failure::attrFlags:
        return unexpected(SpawnError{"posix_spawnattr_setflags fehlgeschlagen"});
    case Failure::pipe:
        return unexpected(SpawnError{"pipe fehlgeschlagen"});
    case Failure::spawn:
        break;
    }
    return unexpected(SpawnError{std::string("Start fehlgeschlagen: ") + std::strerror(o.error)});
}

Decoded decode(int status) {
    Decoded d;
    d.exited = (status & 0x7f) == 0;
    d.code = d.exited ? (status >> 8) & 0xff : 0;
    d.signal = d.exited ? 0 : status & 0x7f;
    return d;
}

} // namespace DisclaimedSpawn

Expected<DisclaimedSpawn::Started, int> spawnOrdinary(const std::string &path,
                                                      const std::vector<std::string> &args,
                                                      const std::map<std::string, std::string> &env,
                                                      const std::optional<std::string> &cwd) {
    Outcome o = spawnImpl(path, args, env, cwd, false);
    if (o.failure == Failure::none) return o.started;
    return unexpected(o.error ? o.error : (errno ? errno : EINVAL));
}

} // namespace tarn::core
