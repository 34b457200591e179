#include "core/script/AppleScriptPaths.h"

#include "core/UnicodeText.h"

#include <filesystem>
#include <system_error>

namespace tarn::core {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The user's volume usually ignores case, so "~/library" is "~/Library" there: the protected
// places are compared without ASCII case.
bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (foldAscii(a[k]) != foldAscii(b[k])) return false;
    return true;
}

bool startsWithFolded(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalFolded(s.substr(0, prefix.size()), prefix);
}

// A piece between separators is "." or ".." (or empty, when `emptyToo`), without splitting
// the text into copies: paths are checked for every literal in a script.
bool hasDotPiece(std::string_view text, char separator, bool emptyToo) {
    if (!emptyToo) {
        // Only a dot that starts a piece can make one: look at the dots alone.
        for (std::size_t k = text.find('.'); k != std::string_view::npos;
             k = text.find('.', k + 1)) {
            if (k > 0 && text[k - 1] != separator) continue;
            std::size_t end = k + 1;
            if (end < text.size() && text[end] == '.') ++end;
            if (end == text.size() || text[end] == separator) return true;
        }
        return false;
    }
    // One pass over the bytes: each piece is looked at when its separator (or the end) is met.
    std::size_t start = 0;
    for (std::size_t k = 0; k <= text.size(); ++k) {
        if (k < text.size() && text[k] != separator) continue;
        const std::size_t length = k - start;
        if (length == 0 || (length <= 2 && text[start] == '.' && text[k - 1] == '.')) return true;
        start = k + 1;
    }
    return false;
}

// One trailing "/" less, so "x/" and "x" name the same place (the root stays "/").
std::string_view withoutFinalSlashButRoot(std::string_view place) {
    if (place.size() > 1 && place.back() == '/') place.remove_suffix(1);
    return place;
}

// Equal to the place or below it, without ASCII case.
bool inPlace(std::string_view path, std::string_view place) {
    place = withoutFinalSlashButRoot(place);
    if (place.empty()) return false;
    if (equalFolded(path, place)) return true;
    if (place == "/") return startsWith(path, "/");
    return path.size() > place.size() && path[place.size()] == '/' && startsWithFolded(path, place);
}

std::vector<std::string> nonEmptyPieces(std::string_view text) {
    std::vector<std::string> out;
    std::size_t k = 0;
    while (k <= text.size()) {
        std::size_t slash = text.find('/', k);
        if (slash == std::string_view::npos) slash = text.size();
        if (slash > k) out.emplace_back(text.substr(k, slash - k));
        k = slash + 1;
    }
    return out;
}

// Below the home folder in ~/Library or in a hidden folder.
bool inLibraryOrHidden(std::string_view path, std::string_view home) {
    std::string prefix(withoutFinalSlashButRoot(home));
    prefix += '/';
    if (!startsWithFolded(path, prefix)) return false;
    auto pieces = nonEmptyPieces(path.substr(prefix.size()));
    if (!pieces.empty() && equalFolded(pieces.front(), "Library")) return true;
    for (const auto &p : pieces)
        if (!p.empty() && p.front() == '.') return true;
    return false;
}

// The texts and, where it differs, their resolved forms.
std::vector<std::string> withResolved(const std::vector<std::string> &texts,
                                      const PathResolver &resolve) {
    std::vector<std::string> out;
    out.reserve(texts.size() * 2);
    for (const auto &t : texts) {
        out.push_back(t);
        if (!resolve) continue;
        std::string r = resolve(t);
        if (!r.empty() && r != t) out.push_back(std::move(r));
    }
    return out;
}

const PathResolver &noResolver() {
    static const PathResolver none;
    return none;
}

} // namespace

std::vector<std::string> ASPathPart::pair() const {
    switch (kind) {
    case Kind::posix:
        return {"posix", text};
    case Kind::name:
        return {"name", text};
    case Kind::disk:
        return {"disk", text};
    case Kind::home:
        return {"home"};
    case Kind::desktop:
        return {"desktop"};
    case Kind::startupDisk:
        return {"startup-disk"};
    }
    return {};
}

namespace ASPath {

std::vector<std::string> components(std::string_view text, char32_t separator) {
    // Encode the separator so any scalar works, not only ASCII.
    std::string sep;
    if (separator < 0x80) {
        sep.push_back(static_cast<char>(separator));
    } else if (separator < 0x800) {
        sep.push_back(static_cast<char>(0xC0 | (separator >> 6)));
        sep.push_back(static_cast<char>(0x80 | (separator & 0x3F)));
    } else if (separator < 0x10000) {
        sep.push_back(static_cast<char>(0xE0 | (separator >> 12)));
        sep.push_back(static_cast<char>(0x80 | ((separator >> 6) & 0x3F)));
        sep.push_back(static_cast<char>(0x80 | (separator & 0x3F)));
    } else {
        sep.push_back(static_cast<char>(0xF0 | (separator >> 18)));
        sep.push_back(static_cast<char>(0x80 | ((separator >> 12) & 0x3F)));
        sep.push_back(static_cast<char>(0x80 | ((separator >> 6) & 0x3F)));
        sep.push_back(static_cast<char>(0x80 | (separator & 0x3F)));
    }
    std::vector<std::string> out;
    std::size_t k = 0;
    for (;;) {
        std::size_t at = text.find(sep, k);
        if (at == std::string_view::npos) {
            out.emplace_back(text.substr(k));
            return out;
        }
        out.emplace_back(text.substr(k, at - k));
        k = at + sep.size();
    }
}

bool isCheckable(const ASPathChain &parts) {
    if (parts.empty()) return false;
    bool base = false;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const std::string &s = it->text;
        switch (it->kind) {
        case ASPathPart::Kind::posix:
            if (!startsWith(s, "/") || hasDotPiece(s, '/', false)) return false;
            base = true;
            break;
        case ASPathPart::Kind::disk:
            if (s.empty() || s.find(':') != std::string::npos) return false;
            base = true;
            break;
        case ASPathPart::Kind::home:
        case ASPathPart::Kind::desktop:
        case ASPathPart::Kind::startupDisk:
            base = true;
            break;
        case ASPathPart::Kind::name:
            if (s.find(':') != std::string::npos) {
                if (s.front() == ':') return false;
                // One trailing ":" names a folder; every other piece must be a name.
                std::string_view named(s);
                if (named.back() == ':') named.remove_suffix(1);
                if (hasDotPiece(named, ':', true)) return false;
                base = true;
            } else {
                if (!base) return false;
                if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos)
                    return false;
            }
            break;
        }
    }
    return true;
}

std::optional<std::string> posixPath(const ASPathChain &parts, std::string_view home,
                                     std::string_view startupVolume) {
    if (!isCheckable(parts)) return std::nullopt;
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const std::string &s = it->text;
        switch (it->kind) {
        case ASPathPart::Kind::posix:
            path = s;
            break;
        case ASPathPart::Kind::disk:
            path = (s == startupVolume) ? std::string("/") : "/Volumes/" + s;
            break;
        case ASPathPart::Kind::home:
            path = home;
            break;
        case ASPathPart::Kind::desktop:
            path = std::string(home) + "/Desktop";
            break;
        case ASPathPart::Kind::startupDisk:
            path.assign(1, '/');
            break;
        case ASPathPart::Kind::name:
            if (s.find(':') != std::string::npos) {
                auto pieces = components(s, U':');
                bool trailing = false;
                if (pieces.back().empty()) {
                    pieces.pop_back();
                    trailing = true;
                }
                const std::string &volume = pieces.front();
                path = (volume == startupVolume) ? std::string() : "/Volumes/" + volume;
                path += '/';
                for (std::size_t k = 1; k < pieces.size(); ++k) {
                    if (k > 1) path += '/';
                    for (char c : pieces[k])
                        path += (c == '/') ? ':' : c;
                }
                if (trailing && pieces.size() > 1) path += '/';
            } else {
                if (path.empty() || path.back() != '/') path += '/';
                path += s;
            }
            break;
        }
    }
    if (path.empty()) path.assign(1, '/');
    return path;
}

std::string resolveLinks(const std::string &path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    if (ec) return path;
    std::string out = resolved.string();
    return out.empty() ? path : out;
}

} // namespace ASPath

namespace AllowedDirs {

std::vector<std::string> usable(const std::vector<std::string> &dirs, std::string_view home) {
    std::vector<std::string> out;
    std::string homePrefix(withoutFinalSlashButRoot(home));
    homePrefix += '/';
    for (const auto &d : dirs) {
        if (!home.empty() && startsWith(d, homePrefix)) {
            auto pieces = nonEmptyPieces(std::string_view(d).substr(homePrefix.size()));
            // "~/" with a trailing slash is the home folder itself, never a usable folder.
            if (pieces.empty()) continue;
            if (equalFolded(pieces.front(), "Library")) continue;
            bool hidden = false;
            for (const auto &p : pieces)
                hidden = hidden || p.front() == '.';
            if (hidden) continue;
            out.push_back(d);
        } else if (startsWith(d, "/Volumes/")) {
            auto pieces = nonEmptyPieces(d);
            if (pieces.size() < 2) continue;
            // "." and ".." would lead out of the volume.
            bool dots = false;
            for (const auto &p : pieces)
                dots = dots || p == "." || p == "..";
            if (dots) continue;
            out.push_back(d);
        }
    }
    return out;
}

bool contains(const std::vector<std::string> &dirs, std::string_view path) {
    for (const auto &d : dirs) {
        if (path == d) return true;
        if (path.size() > d.size() && startsWith(path, d) && path[d.size()] == '/') return true;
    }
    return false;
}

} // namespace AllowedDirs

std::string ASFileDecision::text() const {
    if (kind == Kind::forbidden)
        return "„" + path +
               "“ liegt in ~/Library, einem versteckten Ordner oder Tarns Datenordner — dorthin "
               "schreibt ein Skript nie.";
    return "Schreiben nach " + path + " — der Ordner ist nicht freigegeben.";
}

namespace AppleScriptFiles {

std::string parentFolder(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::optional<ASFileDecision> problem(const std::vector<std::string> &writes,
                                      const std::vector<std::string> &allowedDirs,
                                      const std::string &home,
                                      const std::vector<std::string> &dataDirs,
                                      const PathResolver &resolve) {
    const auto homes = withResolved({home}, resolve);
    const auto data = withResolved(dataDirs, resolve);
    const auto allowed = withResolved(allowedDirs, resolve);
    for (const auto &path : writes) {
        std::vector<std::string> forms{path};
        if (resolve) {
            std::string r = resolve(path);
            if (!r.empty() && r != path) forms.push_back(std::move(r));
        }
        for (const auto &form : forms) {
            for (const auto &h : homes)
                if (!h.empty() && inLibraryOrHidden(form, h))
                    return ASFileDecision::forbidden(path);
            for (const auto &d : data)
                if (inPlace(form, d)) return ASFileDecision::forbidden(path);
        }
        for (const auto &form : forms)
            if (!AllowedDirs::contains(allowed, form))
                return ASFileDecision::needsDir(parentFolder(form));
    }
    return std::nullopt;
}

std::optional<ASFileDecision> problem(const std::vector<std::string> &writes,
                                      const std::vector<std::string> &allowedDirs,
                                      const std::string &home,
                                      const std::vector<std::string> &dataDirs) {
    return problem(writes, allowedDirs, home, dataDirs, noResolver());
}

std::optional<std::string> readProblem(const std::vector<std::string> &reads,
                                       const std::vector<std::string> &homes,
                                       const std::vector<std::string> &dataDirs,
                                       const PathResolver &resolve) {
    std::vector<std::string> places;
    places.reserve(homes.size() * SecretPaths::homeRelative.size() + dataDirs.size());
    for (const auto &h : homes) {
        std::string base(withoutFinalSlashButRoot(h));
        if (base == "/") base.clear();
        for (auto entry : SecretPaths::homeRelative) {
            std::string place = base;
            place += '/';
            place += entry;
            places.push_back(std::move(place));
        }
    }
    places.insert(places.end(), dataDirs.begin(), dataDirs.end());
    places = withResolved(places, resolve);
    for (const auto &path : reads) {
        std::string resolved = resolve ? resolve(path) : path;
        for (const auto &place : places) {
            if (inPlace(path, place) || (!resolved.empty() && inPlace(resolved, place)))
                return "„" + path +
                       "“ liegt bei Schlüsseln, Zugangsdaten, Schlüsselbund, Browser-Profilen "
                       "oder in Tarns Daten — das liest ein Skript nicht.";
        }
    }
    return std::nullopt;
}

std::optional<std::string> readProblem(const std::vector<std::string> &reads,
                                       const std::vector<std::string> &homes,
                                       const std::vector<std::string> &dataDirs) {
    return readProblem(reads, homes, dataDirs, noResolver());
}

} // namespace AppleScriptFiles

} // namespace tarn::core
