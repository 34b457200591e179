// The runner behind the logical program "/usr/bin/sandbox-exec": "-p <profile> <program> <args…>".
// It understands only the profiles the helper generates and enforces them with bubblewrap
// (mount namespace, new PID and network namespaces, no capabilities) and a seccomp filter that
// refuses Unix sockets. Anything it does not understand runs nothing.
#include "sandbox/SandboxProfile.h"

#include <seccomp.h>

#include <algorithm>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using tarn::sandbox::Profile;

namespace {

constexpr int kRefused = 126;

[[noreturn]] void refuse(const std::string &why) {
    std::string line = "tarn-sandbox: " + why + " — nichts ausgeführt.\n";
    (void)!::write(2, line.data(), line.size());
    std::_Exit(kRefused);
}

bool exists(const std::string &p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool isDir(const std::string &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where a path really leads; empty when it does not exist.
std::string real(const std::string &p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return {};
    return buf;
}

bool under(const std::string &path, const std::string &folder) {
    if (folder == "/") return true;
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// First component below home that is hidden or "Library": writes there are denied.
bool inProtectedHomePart(const std::string &path, const std::string &home) {
    if (!under(path, home) || path == home) return false;
    std::string rest = path.substr(home.size() + 1);
    std::string first = rest.substr(0, rest.find('/'));
    return first == "Library" || (!first.empty() && first.front() == '.');
}

struct Plan {
    std::vector<std::string> args;
    void add(std::initializer_list<std::string> a) { args.insert(args.end(), a); }
};

// An empty, unreadable stand-in for a file: bubblewrap copies it from a fresh descriptor.
void maskFile(Plan &plan, const std::string &target) {
    int fd = ::open("/dev/null", O_RDONLY); // no close-on-exec: bubblewrap reads it
    if (fd < 0) refuse("/dev/null nicht lesbar");
    plan.add({"--perms", "0000", "--ro-bind-data", std::to_string(fd), target});
}

void mask(Plan &plan, const std::string &place) {
    if (!exists(place)) return;
    std::string target = real(place);
    if (target.empty()) return; // a dangling link leads nowhere to read
    if (target == "/") refuse("ein gesperrter Ort ist das Wurzelverzeichnis");
    if (isDir(target))
        plan.add({"--perms", "0000", "--tmpfs", target});
    else
        maskFile(plan, target);
}

int seccompFd() {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) refuse("seccomp nicht verfügbar");
    // No Unix sockets: nothing inside may reach a local service (the helper's, a desktop bus).
    // Spelled out: the SCMP_A0 macro leaves datum_b out, which draws a warning.
    const scmp_arg_cmp unixDomain{.arg = 0, .op = SCMP_CMP_EQ, .datum_a = AF_UNIX, .datum_b = 0};
    bool ok = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 1, unixDomain) == 0;
    // io_uring could open and connect sockets past the filter.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(io_uring_setup), 0) == 0;
    // Pushing input into a terminal, or a console's paste: a command must not type into a shell
    // outside. Only the low 32 bits are the request, whatever the caller puts above them.
    for (unsigned long request : {TIOCSTI, TIOCLINUX}) {
        const scmp_arg_cmp pushes{
            .arg = 1, .op = SCMP_CMP_MASKED_EQ, .datum_a = 0xffffffffu, .datum_b = request};
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1, pushes) == 0;
    }
    // The kernel keyrings are not namespaced: root's keys would be readable from inside.
    for (int call : {SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key)})
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
    int fd = ::memfd_create("tarn-seccomp", 0);
    ok = ok && fd >= 0 && seccomp_export_bpf(ctx, fd) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
    seccomp_release(ctx);
    if (!ok) refuse("seccomp-Filter nicht erstellbar");
    return fd;
}

std::string bubblewrap() {
    for (const char *p : {"/usr/bin/bwrap", "/bin/bwrap"})
        if (::access(p, X_OK) == 0) return p;
    refuse("bubblewrap fehlt");
}

// Limits far above what a command doing real work needs, and below what harms the machine.
constexpr rlim_t kMaxProcesses = 2048;
constexpr rlim_t kMaxAddressSpace = rlim_t(16) << 30;
constexpr rlim_t kMaxFileSize = rlim_t(16) << 30;

// Lowers a limit to `value`; never raises one the caller already set lower.
void limit(int resource, rlim_t value, const char *name) {
    struct rlimit r {};
    if (::getrlimit(resource, &r) != 0) refuse(std::string("Grenze ") + name + " nicht lesbar");
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < value) value = r.rlim_max;
    r.rlim_cur = value;
    r.rlim_max = value;
    if (::setrlimit(resource, &r) != 0) refuse(std::string("Grenze ") + name + " nicht setzbar");
}

bool writeText(const std::string &path, const std::string &text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// Where the pids controller is mounted and this process's group in it; empty when there is none.
std::string ownPidsGroup() {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line, v1, v2;
    while (std::getline(mounts, line)) {
        auto dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
        std::string id, parent, dev, root, point, fstype, source, options;
        head >> id >> parent >> dev >> root >> point;
        tail >> fstype >> source >> options;
        if (fstype == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos)
            v1 = point;
        else if (fstype == "cgroup2" && v2.empty())
            v2 = point;
    }
    std::ifstream groups("/proc/self/cgroup");
    while (std::getline(groups, line)) {
        auto a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        if (path == "/") path.clear();
        if (!v1.empty() && ("," + controllers + ",").find(",pids,") != std::string::npos)
            return v1 + path;
        if (!v2.empty() && line.starts_with("0::")) {
            std::ifstream sub(v2 + path + "/cgroup.subtree_control");
            std::string word;
            while (sub >> word)
                if (word == "pids") return v2 + path;
        }
    }
    return {};
}

// For root the kernel does not enforce RLIMIT_NPROC (uid 0 is exempt from it), so the sandbox
// joins a pids group of its own under "<group>/tarn-sandbox". Groups left empty by earlier runs
// are removed first; one still in use refuses its removal.
bool joinPidsLimit() {
    std::string group = ownPidsGroup();
    if (group.empty()) return false;
    std::string parent = group + "/tarn-sandbox";
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (DIR *d = ::opendir(parent.c_str())) {
        while (dirent *e = ::readdir(d))
            if (e->d_name[0] != '.' && e->d_type == DT_DIR)
                ::rmdir((parent + "/" + e->d_name).c_str());
        ::closedir(d);
    }
    // Another run's sweep may take the fresh group before this process is in it: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string mine = parent + "/" + std::to_string(::getpid());
        if (::mkdir(mine.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (!writeText(mine + "/pids.max", std::to_string(kMaxProcesses))) continue;
        if (writeText(mine + "/cgroup.procs", std::to_string(::getpid()))) return true;
    }
    return false;
}

// Set last, right before the exec: this process itself may need more address space.
void applyLimits() {
    limit(RLIMIT_NPROC, kMaxProcesses, "Prozesse");
    limit(RLIMIT_FSIZE, kMaxFileSize, "Dateigröße");
    limit(RLIMIT_AS, kMaxAddressSpace, "Adressraum");
}

// A bind of the host's tree at a path of the sandbox. Binds are made parents first: bubblewrap
// binds from the host's view, so a later bind of a parent would cover what was bound below it.
struct Bind {
    std::string path;
    bool writable;
};

std::size_t depth(const std::string &path) {
    return path == "/" ? 0 : static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// The folder of a program's executable, links resolved; empty when it cannot be read.
std::string programFolder(const std::string &exeLink) {
    std::string exe = real(exeLink);
    if (exe.empty()) return {};
    auto slash = exe.rfind('/');
    return slash == 0 ? "/" : exe.substr(0, slash);
}

// Whether `path` is writable under the binds made so far: the deepest bind that holds it says
// so, the later of two on the same path; outside all of them the root is read-only.
bool writableUnder(const std::vector<Bind> &binds, const std::string &path) {
    const Bind *deepest = nullptr;
    for (const auto &b : binds)
        if (under(path, b.path) && (!deepest || depth(b.path) >= depth(deepest->path)))
            deepest = &b;
    return deepest && deepest->writable;
}

// Keeps `folder` read-only and fixed at its path: otherwise a command could overwrite the
// programs in it, or rename a folder above it and put its own in its place. Every folder on the
// way down that lies in a writable folder becomes a mount point of itself, as writable as it
// was, and the kernel lets no mount point be renamed or removed.
void keepReadOnly(std::vector<Bind> &binds, const std::string &folder) {
    if (folder == "/") refuse("ein Programmordner ist das Wurzelverzeichnis");
    std::vector<Bind> pins;
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        at = std::min(folder.find('/', at), folder.size());
        std::string step = folder.substr(0, at);
        std::string parent = step.substr(0, std::max<std::size_t>(step.rfind('/'), 1));
        if (step == folder)
            pins.push_back({folder, false});
        else if (writableUnder(binds, parent))
            pins.push_back({step, writableUnder(binds, step)});
    }
    binds.insert(binds.end(), pins.begin(), pins.end());
}

std::vector<std::string> buildPlan(const Profile &prof) {
    Plan plan;
    plan.add({bubblewrap(), "--die-with-parent", "--unshare-pid", "--unshare-net", "--unshare-ipc",
              "--unshare-uts"});
    if (::geteuid() != 0) plan.add({"--unshare-user"});
    // A session of its own: the command has no controlling terminal, so it cannot push input
    // into the terminal the helper was started from (TIOCSTI).
    plan.add({"--new-session"});
    // /proc/sys holds the host's kernel settings; root must not change them from inside.
    plan.add({"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--ro-bind", "/proc/sys",
              "/proc/sys"});

    std::vector<std::string> homes;
    for (const auto &h : prof.homes) {
        std::string r = real(h);
        homes.push_back(r.empty() ? h : r);
    }

    // Writable places, except those a later deny takes back (the home's hidden items, Library).
    std::vector<Bind> binds;
    std::vector<std::string> writable;
    for (const auto &w : prof.writable) {
        std::string r = real(w);
        if (r.empty() || r == "/dev" || !isDir(r)) continue;
        bool denied = false;
        for (const auto &h : homes)
            denied = denied || inProtectedHomePart(r, h);
        if (denied) continue;
        writable.push_back(r);
        binds.push_back({r, true});
    }
    // A home inside a writable place becomes read-only again, then its allowed folders writable.
    for (const auto &h : homes) {
        if (!isDir(h)) continue;
        bool homeWritable = false;
        for (const auto &w : writable)
            homeWritable = homeWritable || under(h, w);
        if (!homeWritable) continue;
        binds.push_back({h, false});
        for (const auto &w : writable)
            if (under(w, h) && w != h) binds.push_back({w, true});
    }
    // The runner's own folder and the helper's (its parent's): whoever could change the programs
    // there would run the next command without a sandbox.
    std::string own = programFolder("/proc/self/exe");
    if (own.empty()) refuse("eigener Programmordner nicht lesbar");
    keepReadOnly(binds, own);
    std::string parent = programFolder("/proc/" + std::to_string(::getppid()) + "/exe");
    if (!parent.empty() && parent != own) keepReadOnly(binds, parent);

    std::stable_sort(binds.begin(), binds.end(),
                     [](const Bind &a, const Bind &b) { return depth(a.path) < depth(b.path); });
    for (const auto &b : binds)
        plan.add({b.writable ? "--bind" : "--ro-bind", b.path, b.path});

    for (const auto &s : prof.secret)
        mask(plan, s);
    for (const auto &d : prof.data)
        mask(plan, d);
    for (const auto &x : prof.deniedPrograms) {
        if (!exists(x)) continue;
        std::string target = real(x);
        if (!target.empty() && !isDir(target)) maskFile(plan, target);
    }

    if (::geteuid() == 0) plan.add({"--cap-drop", "ALL"});
    plan.add({"--seccomp", std::to_string(seccompFd())});
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here)) plan.add({"--chdir", here});
    return plan.args;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 || std::strcmp(argv[1], "-p") != 0)
        refuse("Aufruf: tarn-sandbox -p <Profil> <Programm> [Argumente…]");
    auto profile = tarn::sandbox::parseProfile(argv[2]);
    if (!profile) refuse("Profil nicht erkannt");

    if (::geteuid() == 0 && !joinPidsLimit())
        refuse("keine Prozessgrenze für root möglich (pids-Cgroup nicht beschreibbar)");
    std::vector<std::string> args = buildPlan(*profile);
    args.push_back("--");
    for (int i = 3; i < argc; ++i)
        args.push_back(argv[i]);

    std::vector<char *> cargs;
    for (auto &a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    // bubblewrap reports the command's end as soon as the command ends, while the kernel may
    // still be ending the rest of its PID namespace. As their subreaper this process gets the
    // namespace's first process once bubblewrap is gone, and that one is reaped only when the
    // namespace is empty: so nothing of the sandbox outlives this process.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) refuse("kein Subreaper möglich");
    pid_t child = ::fork();
    if (child < 0) refuse(std::string("bubblewrap nicht startbar: ") + std::strerror(errno));
    if (child == 0) {
        applyLimits();
        ::execv(cargs[0], cargs.data());
        refuse(std::string("bubblewrap nicht startbar: ") + std::strerror(errno));
    }
    int status = 0, s = 0;
    for (;;) {
        pid_t p = ::waitpid(-1, &s, 0);
        if (p == child) status = s;
        if (p < 0 && errno != EINTR) break;
    }
    // bubblewrap ends with the command's status; a death by signal ends this process too.
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
        std::_Exit(128 + WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kRefused;
}
