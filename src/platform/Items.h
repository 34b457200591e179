#pragma once

#include "core/Expected.h"

#include <optional>
#include <string>

namespace tarn::platform {

// What the file manager knows of an item on disk.
struct ItemFacts {
    bool isDirectory = false;
    bool isPackage = false; // a folder shown as one file, such as a bundle
    bool isApplication = false;
    bool isRegularFile = false;
    bool isExecutable = false;
    std::optional<std::string> contentType; // a uniform type identifier
};

enum class ItemError {
    missing,    // nothing is there
    unreadable, // something is there but its facts cannot be read
    notAlias,   // the item is no alias file
};

// Items on disk as the file manager and the app registry see them: the real file system with
// the desktop's installed and running bundles on top. Calls come from the main thread.
class Items {
public:
    virtual ~Items() = default;

    // Whether a file or folder is at the path (links followed).
    virtual bool exists(const std::string &path) = 0;
    virtual core::Expected<ItemFacts, ItemError> facts(const std::string &path) = 0;
    // The target of an alias file, without user interface and without mounting volumes.
    virtual core::Expected<std::string, ItemError> resolveAlias(const std::string &path) = 0;
    // Whether a content type is the other one or conforms to it through its parents.
    virtual bool conformsTo(const std::string &type, const std::string &other) = 0;
    // The path with every symbolic link on it resolved and "." and ".." taken out, as a file
    // URL's resolved, standardized path; the path itself (standardized) where nothing resolves.
    virtual std::string resolvingSymlinks(const std::string &path) = 0;
    // The bundle path of the application the registry finds for a name; none when it knows none.
    virtual std::optional<std::string> applicationPath(const std::string &name) = 0;
};

} // namespace tarn::platform
