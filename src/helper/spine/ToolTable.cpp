#include "helper/spine/ToolTable.h"

#include <algorithm>

namespace tarn::helper {

void ToolTable::add(ToolEntry entry) {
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
