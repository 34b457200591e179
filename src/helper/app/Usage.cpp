/*
 * Turns the program's arguments into one CommandLine value and holds the help text.
 * readCommandLine walks the arguments once from left to right, and the first help option or
 * refusal ends the walk. Nothing is printed and no file is touched here: the caller acts on the
 * mode, and a refusal travels as text in the result.
 */
#include "helper/app/Usage.h"

namespace tarn::helper {

namespace {
// readCommandLine compares with entries 0 and 1 by index, so a third spelling added here needs a
// test there too.
constexpr std::string_view helpOptions[] = {"--help", "-h"};
constexpr std::string_view previewOption = "--render-cursor-preview";
constexpr std::string_view permissionsOption = "--permissions";

// Matches whole known options only, so a path such as "-out.png" is still accepted after the
// preview option.
bool isOption(std::string_view arg) {
    for (auto o : helpOptions)
        if (arg == o) return true;
    return arg == previewOption || arg == permissionsOption;
}

// Starts from a fresh CommandLine, so an option read before the bad argument leaves no trace in
// the result.
CommandLine refused(std::string line) {
    CommandLine c;
    c.mode = CommandLine::Mode::refused;
    c.refusal = "tarn-helper: " + std::move(line) + " (tarn-helper --help shows the usage)";
    return c;
}
} // namespace

// Order decides: "--help junk" gives help, while "junk --help" is refused at its first word.
CommandLine readCommandLine(const std::vector<std::string_view> &args) {
    CommandLine c;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == helpOptions[0] || arg == helpOptions[1]) {
            c.mode = CommandLine::Mode::help;
            return c;
        }
        // Sets a flag and leaves the mode alone, so it combines with a start or a preview in
        // either order.
        if (arg == permissionsOption) {
            c.askPermissions = true;
            continue;
        }
        if (arg == previewOption) {
            // An option where the path belongs is a forgotten path, not a file name.
            if (i + 1 == args.size() || isOption(args[i + 1]))
                return refused(std::string(previewOption) + " needs the PATH of the PNG to write");
            c.mode = CommandLine::Mode::preview;
            // Each ++i consumes an argument, and the loop's own step then moves past it. With the
            // option at 0, "a.png" at 1, "cat.png" at 2 and "x" at 3, path and mascot take 1 and
            // 2, and "x" is refused next.
            c.previewPath = args[++i];
            // At most one mascot; whatever follows it is read like any other argument, so a
            // stray word is refused here as it is everywhere else.
            if (i + 1 < args.size() && !args[i + 1].starts_with("-"))
                c.mascot = std::string(args[++i]);
            continue;
        }
        if (arg.starts_with("-")) return refused("unknown option " + std::string(arg));
        return refused("unexpected argument " + std::string(arg));
    }
    // With no arguments the loop never runs and the default mode, run, is returned.
    return c;
}

// The view covers a string literal, so it stays valid for the whole run and its data() is
// zero-terminated, which main's fputs relies on.
std::string_view usageText() {
    return R"(Usage: tarn-helper [--permissions]
       tarn-helper --render-cursor-preview PATH [MASCOT]
       tarn-helper --help

Without --render-cursor-preview the helper starts: it builds the simulated desktop, reads the
node's connection file and keeps a WebSocket to ws://127.0.0.1:PORT/helper open (protocol:
docs/protocol.md). It tries again every 3 s while no file or node is there.

Options:
  --permissions      ask for the accessibility and screen-recording permissions, then start
  --render-cursor-preview PATH [MASCOT]
                     draw every state of the agent cursor into the PNG file PATH and exit.
                     MASCOT is a picture file (PNG, JPEG or WebP, at most 1024 x 1024 pixels)
                     drawn as the agents' avatar; anything else (a missing or unreadable file,
                     another format, a larger picture) is left out without a word and the
                     agents' initials are drawn instead
  -h, --help         show this text and exit

Environment:
  TARN_NODE_DIR           the folder holding the node's helper.json
  TARN_HELPER_TOKEN_FILE  connection files to try first, separated by ":"
  TARN_SIM_SCENE          a scene file for the simulated desktop (default: the built-in desktop)
  TARN_SIM_CONTROL        a Unix socket on which the simulated desktop answers tests and the demo
  TARN_SIM_FINAL_STATE    a file that receives the simulated desktop's state as the helper ends
  HOME                    the home folder (~ below)
  XDG_DATA_HOME           where an emergency stop is kept across restarts, in "Tarn Helper/"
                          (default ~/.local/share)

Connection file: a JSON object {"port": PORT, "token": TOKEN}, looked for in this order:
  1. each entry of TARN_HELPER_TOKEN_FILE
  2. $TARN_NODE_DIR/helper.json
  3. ~/.tarn-node/helper.json
Only files that exist, belong to you and are not writable by group or others count; a socket
that fails before it opens moves on to the next of them. The token travels as
"Authorization: Bearer TOKEN".

Exit status: 0 preview written, the parent process ended, or SIGTERM, SIGINT or SIGHUP; 1 the
preview could not be written; 2 a wrong command line, scene file or control socket; 3 the node
closed the socket with code 4001. Before it ends the helper gives back what it holds: the
clipboard a paste lent, a front app and a visible session's pointer, front app and hidden app.
)";
}

} // namespace tarn::helper
