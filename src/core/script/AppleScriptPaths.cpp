#include "core/script/AppleScriptPaths.h"

#include "core/UnicodeText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <system_error>

namespace tarn::core {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The form under which the platform's volumes compare places: they ignore case and
// normalization, so "~/Library/\u212Aeychains" and "~/.\u017Fsh" are the protected places, and
// the data volume mirrors the system volume's home folders under /System/Volumes/Data.
std::string placeKey(std::string_view path) {
    std::string key;
    if (isAscii(path)) {
        key.resize(path.size());
        for (std::size_t k = 0; k < path.size(); ++k)
            key[k] = foldAscii(path[k]);
    } else {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2 *fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
        if (U_FAILURE(status)) return std::string(path);
        icu::UnicodeString in = icu::UnicodeString::fromUTF8(
            icu::StringPiece(path.data(), static_cast<std::int32_t>(path.size())));
        icu::UnicodeString out = fold->normalize(in, status);
        if (U_FAILURE(status)) return std::string(path);
        out.toUTF8String(key);
    }
    constexpr std::string_view dataVolume = "/system/volumes/data";
    if (key.starts_with(dataVolume) &&
        (key.size() == dataVolume.size() || key[dataVolume.size()] == '/')) {
        key.erase(0, dataVolume.size());
        if (key.empty()) key = "/";
    }
    return key;
}

// The POSIX folder of a volume named in a script. Volume names compare like places; the
// startup volume's data half ("Macintosh HD - Data") mirrors the startup volume.
std::string volumeFolder(std::string_view volume, std::string_view startupVolume) {
    const std::string key = placeKey(volume), startup = placeKey(startupVolume);
    if (key == startup) return "";
    if (key == startup + " - data") return "/System/Volumes/Data";
    return "/Volumes/" + std::string(volume);
}

// A piece between separators is "." or ".." (or empty, when `emptyToo`), without splitting
// the text into copies: paths are checked for every literal in a script.
// Whether the byte is in the text: a plain loop, as the texts here are short path pieces.
bool hasByte(std::string_view text, char c) {
    for (const char b : text)
        if (b == c) return true;
    return false;
}

bool hasDotPiece(std::string_view text, char separator, bool emptyToo) {
    if (!emptyToo) {
        // Only a dot that starts a piece can make one: look at the dots alone, found by memchr
        // (a whole path is searched here, not a short piece).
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

// Equal to the place or below it; both are keys (placeKey).
bool inPlaceKey(std::string_view path, std::string_view place) {
    place = withoutFinalSlashButRoot(place);
    if (place.empty()) return false;
    if (path == place) return true;
    if (place == "/") return startsWith(path, "/");
    return path.size() > place.size() && path[place.size()] == '/' && startsWith(path, place);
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

// Below the home folder in ~/Library or in a hidden folder; both are keys (placeKey).
bool inLibraryOrHiddenKey(std::string_view path, std::string_view home) {
    std::string prefix(withoutFinalSlashButRoot(home));
    if (prefix != "/") prefix += '/';
    if (!startsWith(path, prefix)) return false;
    auto pieces = nonEmptyPieces(path.substr(prefix.size()));
    if (!pieces.empty() && pieces.front() == "library") return true;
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

std::vector<std::string> keysOf(const std::vector<std::string> &places) {
    std::vector<std::string> out;
    out.reserve(places.size());
    for (const auto &p : places)
        out.push_back(placeKey(p));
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

bool checkablePart(ASPathPart::Kind kind, std::string_view s, bool &base) {
    switch (kind) {
    case ASPathPart::Kind::posix:
        if (s.empty() || s.front() != '/' || hasDotPiece(s, '/', false)) return false;
        base = true;
        return true;
    case ASPathPart::Kind::disk:
        if (s.empty() || hasByte(s, ':')) return false;
        base = true;
        return true;
    case ASPathPart::Kind::home:
    case ASPathPart::Kind::desktop:
    case ASPathPart::Kind::startupDisk:
        base = true;
        return true;
    case ASPathPart::Kind::name:
        if (hasByte(s, ':')) {
            if (s.front() == ':') return false;
            // One trailing ":" names a folder; every other piece must be a name.
            std::string_view named(s);
            if (named.back() == ':') named.remove_suffix(1);
            if (hasDotPiece(named, ':', true)) return false;
            base = true;
            return true;
        }
        return base && !s.empty() && s != "." && s != ".." && !hasByte(s, '/');
    }
    return false;
}

bool isCheckable(const ASPathChain &parts) {
    if (parts.empty()) return false;
    bool base = false;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        if (!checkablePart(it->kind, it->text, base)) return false;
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
            path = volumeFolder(s, startupVolume);
            if (path.empty()) path = "/";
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
                path = volumeFolder(volume, startupVolume);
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

std::string onStartupVolume(std::string path, std::string_view startupVolume) {
    constexpr std::string_view volumes = "/volumes/";
    const std::string startup = placeKey(startupVolume);
    if (startup.empty()) return path;
    for (;;) {
        if (path.size() <= volumes.size()) return path;
        for (std::size_t k = 0; k < volumes.size(); ++k)
            if (foldAscii(path[k]) != volumes[k]) return path;
        const std::size_t end = path.find('/', volumes.size());
        const std::string_view volume = std::string_view(path).substr(
            volumes.size(), end == std::string::npos ? std::string::npos : end - volumes.size());
        if (placeKey(volume) != startup) return path;
        path.erase(0, end == std::string::npos ? path.size() : end);
        if (path.empty()) path = "/";
    }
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
    std::string homePrefix = placeKey(withoutFinalSlashButRoot(home));
    homePrefix += '/';
    for (const auto &d : dirs) {
        const std::string key = placeKey(d);
        if (!home.empty() && startsWith(key, homePrefix)) {
            auto pieces = nonEmptyPieces(std::string_view(key).substr(homePrefix.size()));
            // "~/" with a trailing slash is the home folder itself, never a usable folder.
            if (pieces.empty()) continue;
            if (pieces.front() == "library") continue;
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
    const auto homes = keysOf(withResolved({home}, resolve));
    const auto data = keysOf(withResolved(dataDirs, resolve));
    const auto allowed = withResolved(allowedDirs, resolve);
    for (const auto &path : writes) {
        std::string resolved = resolve ? resolve(path) : path;
        if (resolved.empty()) resolved = path;
        for (const std::string *form : {&path, static_cast<const std::string *>(&resolved)}) {
            const std::string key = placeKey(*form);
            for (const auto &h : homes)
                if (!h.empty() && inLibraryOrHiddenKey(key, h))
                    return ASFileDecision::forbidden(path);
            for (const auto &d : data)
                if (inPlaceKey(key, d)) return ASFileDecision::forbidden(path);
        }
        // Where the write lands decides: the resolved path must lie in an allowed folder.
        // The folder to ask for is the one the path names, unless only its links lead out.
        if (!AllowedDirs::contains(allowed, resolved))
            return ASFileDecision::needsDir(
                parentFolder(AllowedDirs::contains(allowed, path) ? resolved : path));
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
    const auto keys = keysOf(withResolved(places, resolve));
    for (const auto &path : reads) {
        const std::string key = placeKey(path);
        std::string resolved = resolve ? placeKey(resolve(path)) : std::string();
        for (const auto &place : keys) {
            if (inPlaceKey(key, place) || (!resolved.empty() && inPlaceKey(resolved, place)))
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
