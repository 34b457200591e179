#pragma once

// Scripts built to make the guard repeat work, shared by its linearity test and its bench.

#include <cstddef>
#include <string>

namespace tarn::test {

constexpr int kHostileShapes = 9;
inline const char *const kHostileShapeNames[kHostileShapes] = {"bracketed climbs, read",
                                                               "bracketed climbs, deleted",
                                                               "tells of items, nested",
                                                               "loops over a folder, nested",
                                                               "brackets around a place",
                                                               "a bound name used again",
                                                               "reference words before paths",
                                                               "climbs apart",
                                                               "a filter's list"};

// The shapes that made a rule walk back over all that came before, just under a size: each
// rule must do constant work per token, so four times the script takes about four times as
// long.
inline std::string hostileShape(int shape, std::size_t bytes) {
    const std::string chain = "file \"a.txt\" of folder \"Projekte\" of home";
    std::string head, piece, tail, closing;
    switch (shape) {
    case 0: // bracketed climbs, read
        head = "get name of ";
        piece = "container of (";
        tail = chain;
        closing = ")";
        break;
    case 1: // bracketed climbs in a command that writes
        head = "tell application \"Finder\" to delete every item of ";
        piece = "container of (";
        tail = chain;
        closing = ")";
        break;
    case 2: // tells of items, nested
        head = "tell application \"Finder\"\n";
        piece = "tell folder \"a\" of folder \"Projekte\" of home\n";
        tail = "delete every item\n";
        closing = "end tell\n";
        break;
    case 3: // loops over the items of a literal folder, nested
        head = "tell application \"Finder\"\n";
        piece = "repeat with f in every file of folder \"Projekte\" of home\n";
        tail = "delete f\n";
        closing = "end repeat\n";
        break;
    case 4: // brackets around a place
        head = "tell application \"Finder\" to delete ";
        piece = "(";
        tail = chain;
        closing = ")";
        break;
    case 5: // a literal name bound once and used in many commands
        head = "set p to folder \"Projekte\" of home\n";
        piece = "tell application \"Finder\" to move every file of p to folder \"A\" of p\n";
        break;
    case 6: // reference words before every path
        piece =
            "tell application \"Finder\" to get name of every file of container of " + chain + "\n";
        break;
    case 7: // climbs apart, each behind the words of the one before
        head = "get name of ";
        piece = "container of 1 of ";
        tail = chain;
        break;
    default: // a filter's list
        head = "tell application \"Finder\" to delete (every item of folder \"Projekte\" of home "
               "whose name is in {";
        piece = "\"a\", ";
        tail = "\"b\"})";
        break;
    }
    std::string out = head, end;
    while (out.size() + piece.size() + closing.size() + tail.size() + end.size() < bytes) {
        out += piece;
        end += closing;
    }
    return out + tail + end;
}

} // namespace tarn::test
