// The scenes and scripts the benchmarks share, so that every bench measures the same inputs.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarn::scenes {

// One window of groups of groups of leaves (buttons, texts, fields): about `elements` elements,
// in app "Schreiber" (pid 201).
inline std::string treeScene(int elements, bool active) {
    using nlohmann::json;
    const int leaves = 48, inner = 10;
    const int outer = std::max(1, elements / (leaves * inner));
    json groups = json::array();
    int n = 0;
    for (int g = 0; g < outer; ++g) {
        json subgroups = json::array();
        for (int h = 0; h < inner; ++h) {
            json items = json::array();
            for (int i = 0; i < leaves; ++i, ++n) {
                const std::string k = std::to_string(n);
                switch (i % 3) {
                case 0:
                    items.push_back({{"role", "AXButton"},
                                     {"title", "Knopf " + k},
                                     {"frame", {10, 60, 40, 20}}});
                    break;
                case 1:
                    items.push_back({{"role", "AXStaticText"}, {"value", "Beschriftung " + k}});
                    break;
                default:
                    items.push_back({{"role", "AXTextField"},
                                     {"description", "Feld " + k},
                                     {"value", "Inhalt " + k}});
                    break;
                }
            }
            subgroups.push_back({{"role", "AXGroup"}, {"children", items}});
        }
        groups.push_back({{"role", "AXGroup"},
                          {"title", "Gruppe " + std::to_string(g)},
                          {"children", subgroups}});
    }
    json window = {{"role", "AXWindow"}, {"title", "Viel"}, {"children", groups}};
    json app = {{"pid", 201}, {"name", "Schreiber"}};
    if (active) app["active"] = true;
    app["windows"] = json::array({json{{"frame", {0, 40, 1200, 800}}, {"ax", window}}});
    return json{{"apps", json::array({app})}}.dump();
}

// A display with four apps, each with a form holding a password field.
inline std::string formScene(int width, int height) {
    using nlohmann::json;
    json apps = json::array();
    for (int i = 0; i < 4; ++i) {
        json children = json::array();
        for (int k = 0; k < 40; ++k)
            children.push_back({{"role", "AXStaticText"},
                                {"value", "Zeile " + std::to_string(k)},
                                {"frame", {100 + i * 600, 150 + k * 20, 300, 18}}});
        children.push_back(
            {{"role", "AXTextField"}, {"value", "anna"}, {"frame", {120 + i * 600, 980, 300, 24}}});
        children.push_back({{"role", "AXTextField"},
                            {"subrole", "AXSecureTextField"},
                            {"value", "geheim"},
                            {"frame", {120 + i * 600, 1020, 300, 24}}});
        apps.push_back(
            {{"pid", 101 + i},
             {"name", "App" + std::to_string(i)},
             {"path", "/Applications/App" + std::to_string(i) + ".app"},
             {"active", i == 0},
             {"windows",
              {{{"frame", {80 + i * 600, 100, 560, 1100}},
                {"ax", {{"role", "AXWindow"}, {"title", "Formular"}, {"children", children}}}}}}});
    }
    return json{{"screens", {{{"id", 1}, {"frame", {0, 0, width, height}}}}}, {"apps", apps}}
        .dump();
}

// A 2,560 × 1,440 display crowded with `windows` small windows, four to an app.
// "F" and the number, built by appending: GCC 12 warns (falsely, -Wrestrict) about
// "F" + std::to_string(k) at -O2.
inline std::string windowTitle(int k) {
    std::string title("F");
    title += std::to_string(k);
    return title;
}

inline std::string windowsScene(int windows) {
    using nlohmann::json;
    json apps = json::array();
    for (int k = 0; k < windows; ++k) {
        if (k % 4 == 0)
            apps.push_back({{"pid", 300 + k / 4},
                            {"name", "App " + std::to_string(k / 4)},
                            {"active", k == 0},
                            {"windows", json::array()}});
        apps.back()["windows"].push_back(
            {{"frame", {(k * 37) % 2400, 30 + (k * 53) % 1300, 120, 90}},
             {"ax", {{"role", "AXWindow"}, {"title", windowTitle(k)}}}});
    }
    return json{{"screens", {{{"id", 1}, {"frame", {0, 0, 2560, 1440}}}}}, {"apps", apps}}.dump();
}

// Steps among `windows` windows: "Vorn" (pid 20) in front with a button and the user's field,
// the small windows of other apps, four to an app, behind it (left of the target), and "Ziel"
// (pid 30) at the back with a button and a field, so that every other window lies above the
// background target.
inline std::string stepScene(int windows) {
    using nlohmann::json;
    json apps = json::array();
    apps.push_back(
        {{"pid", 20},
         {"name", "Vorn"},
         {"active", true},
         {"windows",
          {{{"frame", {100, 100, 500, 400}},
            {"ax",
             {{"role", "AXWindow"},
              {"title", "Vorn"},
              {"children",
               {{{"id", "los"}, {"role", "AXButton"}, {"title", "Los"}, {"frame", {120, 120, 80, 24}}},
                {{"id", "eingabe"},
                 {"role", "AXTextField"},
                 {"value", ""},
                 {"focused", true},
                 {"frame", {120, 200, 300, 24}}}}}}}}}}});
    for (int k = 0; k + 2 < windows; ++k) {
        if (k % 4 == 0)
            apps.push_back({{"pid", 300 + k / 4},
                            {"name", "App " + std::to_string(k / 4)},
                            {"windows", json::array()}});
        apps.back()["windows"].push_back(
            {{"frame", {700 + (k * 37) % 560, 30 + (k * 53) % 1300, 120, 90}},
             {"ax", {{"role", "AXWindow"}, {"title", windowTitle(k)}}}});
    }
    apps.push_back(
        {{"pid", 30},
         {"name", "Ziel"},
         {"windows",
          {{{"frame", {1400, 600, 500, 400}},
            {"ax",
             {{"role", "AXWindow"},
              {"title", "Ziel"},
              {"children",
               {{{"id", "speichern"},
                 {"role", "AXButton"},
                 {"title", "Speichern"},
                 {"frame", {1420, 620, 100, 30}}},
                {{"id", "name"},
                 {"role", "AXTextField"},
                 {"value", ""},
                 {"frame", {1420, 700, 300, 24}}}}}}}}}}});
    return json{{"screens", {{{"id", 1}, {"frame", {0, 0, 2560, 1440}}}}}, {"apps", apps}}.dump();
}

// Ordinary statements of every kind the script guard looks at, plus the shapes that would make a
// careless rule scan the rest of a line again for every word.
inline constexpr const char *kScriptBlock =
    "tell application \"Safari\"\n"
    "\tset u to URL of document 1 -- where we are\n"
    "\tset URL of document 1 to \"https://example.org/a?b=1\"\n"
    "\tdo JavaScript \"document.title\" in tab 1 of window 1\n"
    "end tell\n"
    "set f to open for access POSIX file \"/Users/u/Projects/log.txt\" with write permission\n"
    "write \"line\" & return to f starting at eof\n"
    "close access f\n"
    "set t to read POSIX file \"/Users/u/Projects/in.txt\"\n"
    "repeat with i from 1 to 10\n"
    "\tset {a, b} to {i, i * 2} (* pair *)\n"
    "\tcopy a to c\n"
    "end repeat\n"
    "tell application \"Finder\" to open {file \"a.txt\" of folder \"Projects\" of home, "
    "POSIX file \"/Users/u/Projects/b.txt\"}\n"
    "set set set set set set set set x to 1\n"
    "copy 1 to x copy 2 to y copy 3 to z copy 4 to w\n"
    "bring bring bring bring window 1 \u00AC\n to front\n";

// That block repeated up to at least `bytes`.
inline std::string realisticScript(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 1024);
    while (out.size() < bytes)
        out += kScriptBlock;
    return out;
}

// Many writes before one "to" with a long "of folder" chain.
inline std::string writesBeforeOneTo(int writes, int folders) {
    std::string s;
    for (int k = 0; k < writes; ++k)
        s += "write \"x\" ";
    s += "to file \"a.txt\"";
    for (int k = 0; k < folders; ++k)
        s += " of folder \"d\"";
    return s + " of home";
}

// Many "read status" lines among many tell targets.
inline std::string statusReadsAmongTargets(int targets, int reads) {
    std::string s;
    for (int k = 0; k < targets; ++k)
        s += "tell application \"App" + std::to_string(k) + "\" to get name\n";
    s += "tell application \"Mail\" to get name\n";
    for (int k = 0; k < reads; ++k)
        s += "set r to read status of message 1\n";
    return s;
}

// Names of `length` scalars that a plain FNV-1a hash masked to its low bits puts into one slot:
// from the same low 20 bits of the state, two three-letter blocks that lead to the same low 20
// bits, one pair per block, so every choice of blocks gives the same low bits. `colliding` false
// gives names of the same length with random letters instead.
inline std::vector<std::string> guardNames(std::size_t count, bool colliding) {
    constexpr std::uint64_t kPrime = 1099511628211ull, kMask = (std::uint64_t(1) << 20) - 1;
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::size_t blocks = 0;
    while ((std::size_t(1) << blocks) < count)
        ++blocks;
    auto step = [&](std::uint64_t h, char c) {
        return (h ^ static_cast<unsigned char>(c)) * kPrime;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    std::uint64_t h = step(14695981039346656037ull, 'v');
    for (std::size_t j = 0; j < blocks; ++j) {
        std::unordered_map<std::uint64_t, std::string> seen;
        for (char a : letters)
            for (char b : letters)
                for (char c : letters) {
                    const std::uint64_t low = step(step(step(h, a), b), c) & kMask;
                    std::string block{a, b, c};
                    auto [it, fresh] = seen.try_emplace(low, block);
                    if (!fresh && pairs.size() == j) {
                        pairs.emplace_back(it->second, block);
                        h = low;
                    }
                }
        if (pairs.size() != j + 1) std::abort(); // no pair among the blocks
    }
    std::vector<std::string> names;
    std::mt19937_64 random(7);
    for (std::size_t k = 0; k < count; ++k) {
        std::string name = "v";
        for (std::size_t j = 0; j < blocks; ++j) {
            if (colliding) {
                name += (k >> j & 1) ? pairs[j].second : pairs[j].first;
            } else {
                for (int c = 0; c < 3; ++c)
                    name += letters[random() % letters.size()];
            }
        }
        names.push_back(std::move(name));
    }
    return names;
}

// A script of about `bytes` that re-binds a new name in every statement.
inline std::string rebindingScript(std::size_t bytes, bool colliding) {
    // "set " + name + " to 1\n" is at least 40 bytes once the names have ten blocks
    const auto names = guardNames(bytes / 40 + 1024, colliding);
    std::string out;
    out.reserve(bytes + 128);
    for (std::size_t k = 0; out.size() < bytes; ++k)
        out += "set " + names[k % names.size()] + " to 1\n";
    return out;
}

} // namespace tarn::scenes
