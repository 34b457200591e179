#pragma once

#include "helper/spine/Args.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

// The answer of every tool. Content items are {"type":"text","text":…} or
// {"type":"image","data":<base64>,"mimeType":"image/jpeg"}.
struct ToolResult {
    std::vector<nlohmann::ordered_json> content;
    bool isError = false;
    std::optional<std::map<std::string, std::string>> approval;
    std::optional<std::map<std::string, std::string>> request;
    std::optional<std::string> foreground;
    // The first item's text as a JSON string (quoted, escaped), when the tool wrote it so beside
    // the text: the frame takes it as it is instead of escaping the text once more. Only
    // text(t, asJson) sets it; whoever changed that item's text would have to drop it.
    std::optional<std::string> firstTextJson;

    ToolResult() = default;
    ToolResult(const ToolResult &) = default;
    ToolResult(ToolResult &&) = default;
    ToolResult &operator=(const ToolResult &) = default;
    ToolResult &operator=(ToolResult &&) = default;
    // Each item's fields are let go in place: left to the library, an object first moves its
    // fields onto a stack it sets aside on the heap, one for every item of every answer.
    ~ToolResult() {
        for (auto &item : content)
            if (item.is_object()) item.get_ref<nlohmann::ordered_json::object_t &>().clear();
    }

    static nlohmann::ordered_json textItem(std::string text) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        // Two distinct keys in their order: appended, without a search for either.
        auto &fields = item.get_ref<nlohmann::ordered_json::object_t &>();
        fields.reserve(2);
        fields.emplace_back("type", "text");
        fields.emplace_back("text", std::move(text));
        return item;
    }
    static ToolResult text(std::string t) {
        ToolResult r;
        r.content.push_back(textItem(std::move(t)));
        return r;
    }
    static ToolResult text(std::string t, std::string asJson) {
        ToolResult r = text(std::move(t));
        r.firstTextJson = std::move(asJson);
        return r;
    }
    static ToolResult error(std::string t) {
        ToolResult r = text(std::move(t));
        r.isError = true;
        return r;
    }
    // The text of the first text item, or empty; handy for callers and tests.
    std::string firstText() const {
        for (const auto &item : content)
            if (item.value("type", "") == "text") return item.value("text", "");
        return {};
    }
};

} // namespace tarn::helper
