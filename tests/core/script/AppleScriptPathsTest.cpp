/*
 * Pins the rules for which files a script may read or write. Chains of path parts are tested first
 * for whether they lead to a definite place, then for the POSIX path they give; the read and write
 * decisions take absolute paths of that form. Protected places are matched piece by piece, with
 * case and compatibility spellings folded, so another spelling does not get past them. The last
 * group builds a real folder tree with symbolic links, because there the decisions also depend on
 * where a link leads.
 */
#include "core/script/AppleScriptPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

using namespace tarn::core;
using P = ASPathPart;
namespace fs = std::filesystem;

// A chain names the item first and its containers after it, like `a.txt` of `Docs` of home. It is
// checkable if a plain name finally rests on a base: home, desktop, a disk, an absolute POSIX path
// or a name with colons that starts with a volume. Every part has to pass, so a sound inner part
// does not make up for `/tmp/../etc` further out. Only the exact pieces `.` and `..` are refused;
// `...` and `.hidden` are ordinary names. Doubled slashes are accepted, doubled colons are not.
TEST(ASPath, Checkable) {
    struct Case {
        ASPathChain chain;
        bool checkable;
    } cases[] = {
        {{P::name("Docs")}, false},
        {{P::name("Docs"), P::home()}, true},
        {{P::name("a.txt"), P::name("Docs"), P::home()}, true},
        {{P::posix("a/b")}, false},
        {{P::posix("/a/../b")}, false},
        {{P::posix("/a/./b")}, false},
        // a dot inside a piece is no dot piece, and the pieces after it are still looked at
        {{P::posix("/a.b/../c")}, false},
        {{P::posix("/a/b.")}, true},
        {{P::posix("/a/..")}, false},
        {{P::posix("/.hidden/x.y")}, true},
        {{P::posix("/.../x")}, true},
        {{P::posix("/a//b/")}, true},
        {{P::name(":x:y")}, false},
        {{P::name("Mac:Users:")}, true},
        {{P::name("Mac::x")}, false},
        {{P::name("Mac:..:x")}, false},
        {{P::name("Mac:x::")}, false},
        {{P::disk("Data:x")}, false},
        {{P::disk("")}, false},
        {{P::name("x"), P::disk("Data")}, true},
        {{}, false},
        {{P::name("a/b"), P::home()}, false},
        {{P::name(".."), P::home()}, false},
        {{P::name(""), P::desktop()}, false},
        {{P::startupDisk()}, true},
        // a base from an inner part does not help an outer plain name
        {{P::home(), P::name("x")}, false},
        {{P::name("x"), P::posix("/tmp/../etc")}, false},
    };
    for (const auto &c : cases) {
        // Flattens the chain into its tags and values, so that a failing row can be recognised in
        // the output.
        std::string shown;
        for (const auto &p : c.chain)
            for (const auto &t : p.pair())
                shown += t + " ";
        EXPECT_EQ(ASPath::isCheckable(c.chain), c.checkable) << shown;
    }
}

// The startup disk becomes `/`, another disk `/Volumes/<name>`. In a colon path the two separators
// swap roles: `Backup:a/b.txt` gives `/Volumes/Backup/a:b.txt`, as the slash there belongs to the
// file name. A trailing colon survives as a trailing slash, while joining `f` to `/a/` adds no
// second slash.
TEST(ASPath, PosixPath) {
    struct Case {
        ASPathChain chain;
        // Empty when the chain has no base to start from, as with the lone name `Docs`.
        std::optional<std::string> path;
    } cases[] = {
        {{P::name("a.txt"), P::name("Docs"), P::home()}, "/Users/u/Docs/a.txt"},
        {{P::desktop()}, "/Users/u/Desktop"},
        {{P::disk("Macintosh HD")}, "/"},
        {{P::disk("Backup")}, "/Volumes/Backup"},
        {{P::name("x"), P::disk("Macintosh HD")}, "/x"},
        {{P::name("Macintosh HD:Users:u:")}, "/Users/u/"},
        {{P::name("Backup:a/b.txt")}, "/Volumes/Backup/a:b.txt"},
        {{P::name("Backup:")}, "/Volumes/Backup/"},
        {{P::startupDisk()}, "/"},
        {{P::name("f"), P::posix("/a/")}, "/a/f"},
        {{P::posix("/etc/hosts")}, "/etc/hosts"},
        // the innermost absolute part wins over outer containers
        {{P::posix("/x"), P::name("Docs"), P::home()}, "/x"},
        {{P::name("Docs")}, std::nullopt},
        // volume names compare as the volumes do; the data half mirrors the startup volume
        {{P::name("macintosh hd:Users:u:")}, "/Users/u/"},
        {{P::name("Macintosh HD - Data:Users:u:.ssh:k")}, "/System/Volumes/Data/Users/u/.ssh/k"},
        {{P::disk("Macintosh HD - Data")}, "/System/Volumes/Data"},
    };
    // Home folder and startup volume name are passed in, so the results do not depend on the
    // machine running the test.
    for (const auto &c : cases)
        EXPECT_EQ(ASPath::posixPath(c.chain, "/Users/u", "Macintosh HD"), c.path);
}

// The startup volume can be reached both at `/` and under `/Volumes/<name>`, so the longer form is
// cut down before places are compared. Cutting repeats: `/Volumes/Macintosh HD/Volumes/Macintosh
// HD/etc` ends as `/etc`. The name has to match a whole piece at the very start of the path, so
// `Macintosh HDx` stays as it is. If nothing remains, the result is `/`.
TEST(ASPath, OnStartupVolume) {
    const struct {
        std::string path, want;
    } cases[] = {
        {"/Volumes/Macintosh HD/Users/u/.ssh/x", "/Users/u/.ssh/x"},
        {"/volumes/MACINTOSH HD/Users/u", "/Users/u"},
        {"/Volumes/Macintosh HD", "/"},
        {"/Volumes/Macintosh HD/", "/"},
        {"/Volumes/Macintosh HD/Volumes/Macintosh HD/etc", "/etc"},
        {"/Volumes/Macintosh HDx/Users", "/Volumes/Macintosh HDx/Users"},
        {"/Volumes/Backup/Users", "/Volumes/Backup/Users"},
        {"/Volumes/", "/Volumes/"},
        {"/Users/u/Volumes/Macintosh HD/x", "/Users/u/Volumes/Macintosh HD/x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ASPath::onStartupVolume(c.path, "Macintosh HD"), c.want) << c.path;
    // the volume's name compares as places do: case and compatibility forms folded
    EXPECT_EQ(ASPath::onStartupVolume("/Volumes/\uFF2Dac/a", "mac"), "/a");
    EXPECT_EQ(ASPath::onStartupVolume("/Volumes/Mac/a", ""), "/Volumes/Mac/a");
}

// Splitting at n separators gives n + 1 pieces, so `/a//b/` with four slashes gives five. Keeping
// the empty ones lets a caller tell `Mac::x` from `Mac:x`. The separator is a whole scalar, which
// is why a multi-byte arrow works as well.
TEST(ASPath, ComponentsKeepEmptyPieces) {
    EXPECT_EQ(ASPath::components("/a//b/", U'/'), (std::vector<std::string>{"", "a", "", "b", ""}));
    EXPECT_EQ(ASPath::components("Mac:x", U':'), (std::vector<std::string>{"Mac", "x"}));
    EXPECT_EQ(ASPath::components("", U':'), (std::vector<std::string>{""}));
    EXPECT_EQ(ASPath::components("a→b→", U'→'), (std::vector<std::string>{"a", "b", ""}));
}

// The first string is a tag for the kind of part, the second its value. Home, desktop and startup
// disk carry no value and give the tag alone.
TEST(ASPath, Pairs) {
    EXPECT_EQ(P::posix("/a").pair(), (std::vector<std::string>{"posix", "/a"}));
    EXPECT_EQ(P::name("n").pair(), (std::vector<std::string>{"name", "n"}));
    EXPECT_EQ(P::disk("D").pair(), (std::vector<std::string>{"disk", "D"}));
    EXPECT_EQ(P::home().pair(), (std::vector<std::string>{"home"}));
    EXPECT_EQ(P::desktop().pair(), (std::vector<std::string>{"desktop"}));
    EXPECT_EQ(P::startupDisk().pair(), (std::vector<std::string>{"startup-disk"}));
}

TEST(SecretPaths, ExactlyThePlacesInOrder) {
    // Checked first and as an ASSERT, since the fixed indices below would run past the end of a
    // shorter list.
    ASSERT_EQ(SecretPaths::homeRelative.size(), 32u);
    EXPECT_EQ(SecretPaths::homeRelative.front(), ".ssh");
    EXPECT_EQ(SecretPaths::homeRelative[9], "Library/Keychains");
    EXPECT_EQ(SecretPaths::homeRelative[20], "Library/Application Support/com.operasoftware.Opera");
    EXPECT_EQ(SecretPaths::homeRelative[27], ".config");
    EXPECT_EQ(SecretPaths::homeRelative.back(), ".bash_history");
    // A set drops duplicates, so an entry listed twice would make this count fall below 32.
    std::set<std::string_view> distinct(SecretPaths::homeRelative.begin(),
                                        SecretPaths::homeRelative.end());
    EXPECT_EQ(distinct.size(), 32u);
}

// Filters the folders a user may grant and keeps the order of the rest. What passes lies strictly
// below the home folder or below `/Volumes`. The home folder itself, Library in either case and
// anything with a hidden piece, even deep down as in `a/.git/x`, drop out. `/Users/ux/y` shows
// that sharing leading characters with the home is not enough, and the last entry that `..` cannot
// be used to climb out of `/Volumes`.
TEST(AllowedDirs, Usable) {
    std::vector<std::string> given{"/Users/u/Projects",
                                   "/Volumes/Work/x",
                                   "/Users/u/Library/x",
                                   "/Users/u/.config",
                                   "/Users/u",
                                   "/tmp",
                                   "/Volumes/",
                                   "/Volumes/Work",
                                   "/Users/u/a/.git/x",
                                   "/Users/u/",
                                   "/Users/ux/y",
                                   "/Users/u/library/x",
                                   "/Volumes/W/../../Users/u/.ssh"};
    EXPECT_EQ(AllowedDirs::usable(given, "/Users/u"),
              (std::vector<std::string>{"/Users/u/Projects", "/Volumes/Work/x", "/Volumes/Work"}));
}

// A folder contains itself and what lies below it, compared by whole pieces: `/Users/u/Px` is not
// inside `/Users/u/P`. With no folders granted, nothing is contained.
TEST(AllowedDirs, Contains) {
    std::vector<std::string> dirs{"/Users/u/P"};
    EXPECT_TRUE(AllowedDirs::contains(dirs, "/Users/u/P"));
    EXPECT_TRUE(AllowedDirs::contains(dirs, "/Users/u/P/a"));
    EXPECT_FALSE(AllowedDirs::contains(dirs, "/Users/u/Px"));
    EXPECT_FALSE(AllowedDirs::contains(dirs, "/Users/u"));
    EXPECT_FALSE(AllowedDirs::contains({}, "/Users/u/P"));
}

// A protected place outranks a grant: `/Users/u/Data` is allowed, yet `Data/tarn` inside it is
// forbidden, while the neighbour `tarnx` is fine. A path that is neither protected nor granted
// yields `needsDir` with its parent folder. Protected places are recognised in other spellings,
// but a grant is not stretched the same way: `Projects` reached through `/system/volumes/data`
// still asks for its folder. Decisions carry the path as it was written.
TEST(AppleScriptFiles, WriteDecisions) {
    const std::vector<std::string> allowed{"/Users/u/Projects", "/Users/u/Data"};
    const std::vector<std::string> data{"/Users/u/Data/tarn"};
    struct Case {
        std::vector<std::string> writes;
        // Empty means that no path in the list raised a problem.
        std::optional<ASFileDecision> decision;
    } cases[] = {
        {{"/Users/u/.zshrc"}, ASFileDecision::forbidden("/Users/u/.zshrc")},
        {{"/Users/u/Library/x"}, ASFileDecision::forbidden("/Users/u/Library/x")},
        {{"/Users/u/library/LaunchAgents/a.plist"},
         ASFileDecision::forbidden("/Users/u/library/LaunchAgents/a.plist")},
        {{"/Users/u/Projects/.git/hooks/pre-commit"},
         ASFileDecision::forbidden("/Users/u/Projects/.git/hooks/pre-commit")},
        {{"/Users/u/Docs/a.txt"}, ASFileDecision::needsDir("/Users/u/Docs")},
        {{"/a.txt"}, ASFileDecision::needsDir("/")},
        {{"/Users/u/Data/tarn/x"}, ASFileDecision::forbidden("/Users/u/Data/tarn/x")},
        {{"/Users/u/Data/tarn"}, ASFileDecision::forbidden("/Users/u/Data/tarn")},
        {{"/Users/u/Data/tarnx"}, std::nullopt},
        {{"/Users/u/Projects/a.txt", "/Users/u/Projects/b.txt"}, std::nullopt},
        // other spellings of a protected place, as the volume reads them
        {{"/Users/u/\uFF2Cibrary/LaunchAgents/a.plist"},
         ASFileDecision::forbidden("/Users/u/\uFF2Cibrary/LaunchAgents/a.plist")},
        {{"/System/Volumes/Data/Users/u/.zshrc"},
         ASFileDecision::forbidden("/System/Volumes/Data/Users/u/.zshrc")},
        {{"/system/volumes/data/Users/u/Projects/a.txt"},
         ASFileDecision::needsDir("/system/volumes/data/Users/u/Projects")},
        // the first path with a problem decides
        {{"/Users/u/Projects/a.txt", "/etc/x", "/Users/u/.ssh/k"},
         ASFileDecision::needsDir("/etc")},
    };
    // No link resolver is passed here, so the paths are judged purely as written.
    for (const auto &c : cases)
        EXPECT_EQ(AppleScriptFiles::problem(c.writes, allowed, "/Users/u", data), c.decision)
            << c.writes.front();
}

// These sentences are compared word for word, so a change of wording has to be made here too. The
// first kind names the file, the second the folder that lacks a grant.
TEST(AppleScriptFiles, DecisionTexts) {
    EXPECT_EQ(ASFileDecision::forbidden("/Users/u/.zshrc").text(),
              "„/Users/u/.zshrc“ liegt in ~/Library, einem versteckten Ordner oder Tarns "
              "Datenordner — dorthin schreibt ein Skript nie.");
    EXPECT_EQ(ASFileDecision::needsDir("/Users/u/Docs").text(),
              "Schreiben nach /Users/u/Docs — der Ordner ist nicht freigegeben.");
}

// Reading works the other way round from writing: whatever is not in a listed place may be read
// without a grant, as `/etc/hosts` shows. Library is not blocked as a whole, so `Google/Chrome` is
// refused but `Google/Other` is not. The Kelvin sign folds to k, the long s and the fullwidth s to
// s; an s with a combining dot is a different letter and stays one. The final check cuts the
// message at 21 bytes: three for each quotation mark and 15 for the path.
TEST(AppleScriptFiles, ReadPlaces) {
    const std::vector<std::string> homes{"/Users/u"};
    const std::vector<std::string> data{"/Users/u/Data/tarn"};
    struct Case {
        std::string path;
        bool refused;
    } cases[] = {
        {"/Users/u/.ssh/id_ed25519", true},
        {"/Users/u/.ssh", true},
        {"/Users/u/Library/Mail/x", true},
        {"/Users/u/.sshx", false},
        {"/Users/u/.config/anything", true},
        {"/Users/u/.SSH/id_rsa", true},
        {"/Users/u/Library/\u212Aeychains/login.keychain-db", true},
        {"/Users/u/.\u017Fsh/id_rsa", true},
        {"/Users/u/.\uFF53sh/id_rsa", true},
        {"/System/Volumes/Data/Users/u/.aws/credentials", true},
        {"/System/Volumes/DataX/Users/u/.aws/credentials", false},
        {"/Users/u/.s\u0307sh", false},
        {"/Users/u/Library/Application Support/Google/Chrome/Default/Cookies", true},
        {"/Users/u/Library/Application Support/Google/Other", false},
        {"/Users/u/.bash_history", true},
        {"/Users/u/Data/tarn/token", true},
        {"/Users/u/Documents/a.txt", false},
        {"/etc/hosts", false},
    };
    for (const auto &c : cases) {
        // Returns the finished message for the user, or nothing if the path may be read.
        auto problem = AppleScriptFiles::readProblem({c.path}, homes, data);
        EXPECT_EQ(problem.has_value(), c.refused) << c.path;
        if (problem) {
            EXPECT_EQ(*problem, "„" + c.path +
                                    "“ liegt bei Schlüsseln, Zugangsdaten, Schlüsselbund, "
                                    "Browser-Profilen oder in Tarns Daten — das liest ein "
                                    "Skript nicht.");
        }
    }
    // every home folder gets the places
    EXPECT_TRUE(AppleScriptFiles::readProblem({"/var/root/.aws/credentials"},
                                              {"/Users/u", "/var/root"}, {}));
    // the first offending path is named
    EXPECT_EQ(
        AppleScriptFiles::readProblem({"/tmp/a", "/Users/u/.netrc", "/Users/u/.kube/c"}, homes, {})
            ->substr(0, 21),
        "„/Users/u/.netrc“");
}

// A temporary home with links: the paths are judged as written and as resolved, against the
// places as given and as resolved.
class LinkedHome : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() / ("ascript-paths-" + std::to_string(::getpid()));
        // Clears what an aborted run with the same id may have left; creating a link whose name
        // already exists would throw.
        fs::remove_all(root);
        fs::create_directories(root / "real-home/.ssh");
        fs::create_directories(root / "real-home/Projects");
        fs::create_directories(root / "real-home/Library/LaunchAgents");
        // The temporary stream is destroyed at the end of the statement, which writes and closes
        // the file before any test looks at it.
        std::ofstream(root / "real-home/.ssh/id_ed25519") << "key";
        // the home as callers name it is itself a link
        fs::create_directory_symlink(root / "real-home", root / "home");
        // Deliberately kept unresolved, so each test starts from a home path that differs from the
        // real one.
        home = (root / "home").string();
        // a link inside an allowed folder that points at the keys and one at ~/Library
        fs::create_directory_symlink(root / "real-home/.ssh", root / "real-home/Projects/keys");
        fs::create_directory_symlink(root / "real-home/Library/LaunchAgents",
                                     root / "real-home/Projects/agents");
        // Leads out of the home to a folder that is neither protected nor granted, for the case
        // where the answer is `needsDir`.
        fs::create_directory_symlink("/etc", root / "real-home/Projects/etc");
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the link to `/etc`
    // goes and `/etc` stays untouched.
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    std::string home;
};

// The first call without a resolver is the control: it shows that the refusal in the second one
// comes from following the link.
TEST_F(LinkedHome, ReadThroughLinkIsRefused) {
    const std::string viaLink = home + "/Projects/keys/id_ed25519";
    // compared as written only, the link hides the key
    EXPECT_FALSE(AppleScriptFiles::readProblem({viaLink}, {home}, {}));
    EXPECT_TRUE(AppleScriptFiles::readProblem({viaLink}, {home}, {}, ASPath::resolveLinks));
    // the resolved path against the unresolved home (named through its real folder)
    const std::string real = (root / "real-home/.ssh/id_ed25519").string();
    // Here the path is already real and the home is the link. They only meet if the protected
    // places are resolved as well, not just the path.
    EXPECT_TRUE(AppleScriptFiles::readProblem({real}, {home}, {}, ASPath::resolveLinks));
    // This file is never created, so a missing last piece must neither fail nor cause a refusal.
    EXPECT_FALSE(AppleScriptFiles::readProblem({home + "/Projects/notes.txt"}, {home}, {},
                                               ASPath::resolveLinks));
}

// As written, each path lies below the granted Projects folder, so only the resolved form can
// reveal the problem. The `tarn` folder of the last case does not exist on disk; its protection
// has to work even so.
TEST_F(LinkedHome, WriteThroughLinkIsRefused) {
    const std::vector<std::string> allowed{home + "/Projects"};
    EXPECT_EQ(AppleScriptFiles::problem({home + "/Projects/agents/evil.plist"}, allowed, home, {},
                                        ASPath::resolveLinks),
              ASFileDecision::forbidden(home + "/Projects/agents/evil.plist"));
    // Unlike `forbidden`, which repeats the path as written, `needsDir` names the folder the link
    // really leads to. The expectation resolves `/etc` too, because on macOS that is itself a
    // link.
    EXPECT_EQ(AppleScriptFiles::problem({home + "/Projects/etc/x"}, allowed, home, {},
                                        ASPath::resolveLinks),
              ASFileDecision::needsDir(ASPath::resolveLinks("/etc")));
    // The counterpart to the refusals: a new file that really is inside the granted folder passes,
    // although the grant was given through the linked home.
    EXPECT_EQ(AppleScriptFiles::problem({home + "/Projects/new.txt"}, allowed, home, {},
                                        ASPath::resolveLinks),
              std::nullopt);
    // a data folder named through a link still protects its real place
    EXPECT_EQ(AppleScriptFiles::problem({(root / "real-home/Projects/tarn/x").string()}, allowed,
                                        home, {home + "/Projects/tarn"}, ASPath::resolveLinks),
              ASFileDecision::forbidden((root / "real-home/Projects/tarn/x").string()));
}

// A trailing slash does not count as a piece of its own, so `/a/b/` gives `/a`. The root is its
// own parent, which keeps the result from ever being empty in these cases; a file directly below
// it, such as `/a.txt` in the write decisions, therefore asks for `/`.
TEST(AppleScriptFiles, ParentFolder) {
    EXPECT_EQ(AppleScriptFiles::parentFolder("/a/b"), "/a");
    EXPECT_EQ(AppleScriptFiles::parentFolder("/a"), "/");
    EXPECT_EQ(AppleScriptFiles::parentFolder("/a/b/"), "/a");
    EXPECT_EQ(AppleScriptFiles::parentFolder("/"), "/");
}
