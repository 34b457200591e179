/*
 * Keeps the tools in a flat vector searched by name, so a name occurs once. A pointer from find()
 * holds until the next add(), which may overwrite the entry or move the storage.
 */
#include "helper/spine/ToolTable.h"

#include <algorithm>

namespace tarn::helper {

namespace {
// The body starts when the result is awaited, so tools and args must live until then.
boost::asio::awaitable<ToolResult> answerImmediately(ToolEntry::Immediate answer, Tools &tools,
                                                    const Args &args) {
    co_return answer(tools, args);
}
} // namespace

void ToolTable::add(ToolEntry entry) {
    if (entry.immediate) {
        // One way for every call: whichever route it takes, the same function answers it.
        entry.foreground = [answer = entry.immediate](Tools &tools, const Args &args) {
            return answerImmediately(answer, tools, args);
        };
        // Left empty, so background calls fall back to the foreground handler made above.
        entry.background = {};
    }
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const ToolEntry &e) { return e.name == entry.name; });
    if (it != entries_.end())
        *it = std::move(entry);
    else
        entries_.push_back(std::move(entry));
}

const ToolEntry *ToolTable::find(const std::string &name) const {
    for (const auto &e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

std::vector<std::string> ToolTable::announced() const {
    std::vector<const ToolEntry *> listed;
    for (const auto &e : entries_)
        if (e.announced) listed.push_back(&e);
    // Places 5, 2, 5 for a, b, c give b, a, c.
    std::stable_sort(listed.begin(), listed.end(), [](const ToolEntry *a, const ToolEntry *b) {
        return a->helloPlace < b->helloPlace;
    });
    std::vector<std::string> names;
    names.reserve(listed.size());
    for (const ToolEntry *e : listed)
        names.push_back(e->name);
    return names;
}

} // namespace tarn::helper
