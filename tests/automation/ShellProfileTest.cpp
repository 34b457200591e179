#include "helper/automation/Shell.h"

#include <gtest/gtest.h>

using namespace tarn::helper;

namespace shell_profile_test {

const std::string kFixed =
    "(version 1)(allow default)"
    "(deny network-outbound (remote ip \"localhost:*\"))"
    "(deny network-outbound (remote unix-socket))"
    "(deny network-bind (local ip \"localhost:*\"))"
    "(deny network-inbound (local ip \"localhost:*\"))"
    "(allow network-outbound (remote unix-socket (path-literal "
    "\"/private/var/run/mDNSResponder\")))"
    "(deny mach-lookup (global-name \"com.apple.windowserver.active\") (global-name "
    "\"com.apple.windowserver\") (global-name \"com.apple.tccd\") (global-name "
    "\"com.apple.tccd.system\") (global-name \"com.apple.replayd\"))"
    "(deny appleevent-send)(deny lsopen)(deny job-creation)(deny file-write*)";

const std::string kPrograms =
    "(deny process-exec (literal \"/bin/launchctl\") (literal \"/usr/bin/open\") (literal "
    "\"/usr/bin/osascript\") (literal \"/usr/bin/shortcuts\") (literal \"/usr/bin/automator\") "
    "(literal \"/usr/bin/crontab\") (literal \"/usr/bin/at\") (literal \"/usr/bin/security\") "
    "(literal \"/usr/bin/sudo\"))";

std::string secretRules(const std::string &home) {
    const char *rel[] = {".ssh",
                         ".aws",
                         ".gnupg",
                         ".netrc",
                         ".docker",
                         ".kube",
                         ".npmrc",
                         ".config/gh",
                         ".config/gcloud",
                         "Library/Keychains",
                         "Library/Cookies",
                         "Library/Application Support/Google/Chrome",
                         "Library/Application Support/Firefox",
                         "Library/Safari",
                         "Library/Application Support/BraveSoftware",
                         "Library/Application Support/Arc",
                         "Library/Messages",
                         "Library/Mail",
                         "Library/Application Support/Microsoft Edge",
                         "Library/Application Support/Vivaldi",
                         "Library/Application Support/com.operasoftware.Opera",
                         "Library/Application Support/Slack",
                         "Library/Containers",
                         "Library/Group Containers",
                         ".git-credentials",
                         ".claude",
                         ".codex",
                         ".config",
                         ".cargo/credentials.toml",
                         ".pypirc",
                         ".zsh_history",
                         ".bash_history"};
    std::string out;
    for (const char *r : rel)
        out += "(deny file-read* (subpath \"" + home + "/" + r + "\"))";
    return out;
}

TEST(ShellProfile, GoldenText) {
    SandboxPlaces p;
    p.writable = {"/Users/u/Projekte", "/private/var/folders/ab/T", "/private/tmp", "/dev"};
    p.home = "/Users/u";
    p.resolvedHome = "/Users/u";
    p.dataDirs = {"/Users/u/.tarn", "/Users/u/.tarn-dev", "/Users/u/.tarn-node", "/opt/tn"};
    std::string want =
        kFixed +
        "(allow file-write* (subpath \"/Users/u/Projekte\") (subpath "
        "\"/private/var/folders/ab/T\") (subpath \"/private/tmp\") (subpath \"/dev\"))" +
        kPrograms +
        "(deny file-write* (subpath \"/Users/u/Library\") (regex #\"^\\/Users\\/u/\\.\"))" +
        secretRules("/Users/u") +
        "(deny file-read* file-write* (subpath \"/Users/u/.tarn\"))"
        "(deny file-read* file-write* (subpath \"/Users/u/.tarn-dev\"))"
        "(deny file-read* file-write* (subpath \"/Users/u/.tarn-node\"))"
        "(deny file-read* file-write* (subpath \"/opt/tn\"))";
    EXPECT_EQ(sandboxProfile(p), want);
}

TEST(ShellProfile, QuotingAndEscaping) {
    SandboxPlaces p;
    p.writable = {"/Users/u.x/Pro\"j\\ekt", "/tmp", "/private/tmp", "/dev"};
    p.home = "/Users/u.x";
    std::string prof = sandboxProfile(p);
    EXPECT_NE(prof.find("(allow file-write* (subpath \"/Users/u.x/Projekt\") (subpath \"/tmp\")"),
              std::string::npos);
    // Regex metacharacters of the home are escaped, the path strings are not.
    EXPECT_NE(prof.find("(deny file-write* (subpath \"/Users/u.x/Library\") "
                        "(regex #\"^\\/Users\\/u\\.x/\\.\"))"),
              std::string::npos);
}

TEST(ShellProfile, NoUsableFoldersStillAllowsTemporaryPlaces) {
    SandboxPlaces p;
    p.writable = {"/tmp", "/private/tmp", "/dev"};
    p.home = "/home/u";
    std::string prof = sandboxProfile(p);
    EXPECT_NE(prof.find(kFixed +
                        "(allow file-write* (subpath \"/tmp\") (subpath \"/private/tmp\") "
                        "(subpath \"/dev\"))" +
                        kPrograms),
              std::string::npos);
}

TEST(ShellProfile, PlacesThatResolveElsewhereAreDeniedUnderBothNames) {
    SandboxPlaces p;
    p.writable = {"/dev"};
    p.home = "/home/u";
    p.resolvedHome = "/data/u";
    p.dataDirs = {"/home/u/.tarn"};
    p.resolve = [](const std::string &s) {
        if (s == "/home/u/.config") return std::string("/srv/cfg");
        if (s == "/home/u/.tarn") return std::string("/srv/tarn");
        return s;
    };
    std::string prof = sandboxProfile(p);
    for (const char *rule :
         {"(deny file-write* (subpath \"/data/u/Library\") (regex #\"^\\/data\\/u/\\.\"))",
          "(deny file-read* (subpath \"/home/u/.ssh\"))(deny file-read* (subpath "
          "\"/data/u/.ssh\"))",
          "(deny file-read* (subpath \"/home/u/.config\"))(deny file-read* (subpath \"/srv/cfg\"))",
          "(deny file-read* file-write* (subpath \"/home/u/.tarn\"))"
          "(deny file-read* file-write* (subpath \"/srv/tarn\"))"})
        EXPECT_NE(prof.find(rule), std::string::npos) << rule;
}

TEST(ShellProfile, DataDirs) {
    struct Case {
        std::string tokens, node;
        std::vector<std::string> extra;
    };
    const Case cases[] = {
        {"", "", {}},
        {"/a/helper.json:/a/other.json", "", {"/a"}},
        {"/a/helper.json::/b/c/h.json", "/n/", {"/a", "/b/c", "/n"}},
        {"/h/.tarn/helper.json", "/h/.tarn-node", {}},
        {"/x.json", "", {"/"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> want{"/h/.tarn", "/h/.tarn-dev", "/h/.tarn-node"};
        want.insert(want.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(tarnDataDirs("/h", c.tokens, c.node), want) << c.tokens << " " << c.node;
    }
}

TEST(ShellProfile, AdministratorPattern) {
    struct Case {
        const char *command;
        bool refused;
    };
    const Case cases[] = {
        {"sudo ls", true},
        {"echo hi && SUDO ls", true},
        {"doas rm x", true},
        {"PkExec id", true},
        {"su", true},
        {"su root", true},
        {"ls; su -", true},
        {"true&&su x", true},
        {"a|su", true},
        {"(su x)", true},
        {"`su x`", true},
        {"x\tsu\ty", true},
        {"ask for administrator   privileges", true},
        {"echo pseudo", false},
        {"sum a b", false},
        {"cat issue", false},
        {"echo susan", false},
        {"echo su-doku", false},
        {"xsu y", false},
        {"ls -la", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(asksForAdmin(c.command), c.refused) << c.command;
}

} // namespace shell_profile_test
