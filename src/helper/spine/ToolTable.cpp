#include "helper/spine/ToolTable.h"

#include <algorithm>
#include <array>
#include <string_view>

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

namespace {
constexpr std::array<std::string_view, 14> kHelloOrder{
    "screenshot", "list_windows", "read_ui",   "locate",   "click",     "type",       "key",
    "scroll",     "drag",         "ui_action", "open_app", "clipboard", "automation", "shell"};

std::size_t rank(const std::string &name) {
    return static_cast<std::size_t>(std::find(kHelloOrder.begin(), kHelloOrder.end(), name) -
                                    kHelloOrder.begin());
}
} // namespace

std::vector<std::string> ToolTable::announced() const {
    std::vector<std::string> names;
    for (const auto &e : entries_)
        if (e.announced) names.push_back(e.name);
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string &a, const std::string &b) { return rank(a) < rank(b); });
    return names;
}

} // namespace tarn::helper
