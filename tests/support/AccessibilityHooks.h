#pragma once

// Accessibility in front of the simulated desktop's, for tests that need to act at a given
// moment of a walk (a pause mid-search), count requests or make an element report other
// attributes than the scene gives it.

#include "helper/spine/Context.h"
#include "platform/Accessibility.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::test {

class HookedAccessibility final : public platform::Accessibility {
public:
    using Element = platform::Element;
    using AttrValue = platform::AttrValue;

    explicit HookedAccessibility(platform::Accessibility &inner) : inner_(inner) {}

    // Puts this in front of the context's accessibility until the test's spine goes away.
    void install(helper::Context &ctx) { ctx.desktop().ax = this; }

    // Runs on the reading thread before the n-th batch read (counting from 1).
    std::function<void(int)> beforeMultiple;
    // Answers a single read in place of the scene when it returns a value.
    std::function<std::optional<AttrValue>(const Element &, std::string_view)> attribute;
    std::atomic<int> multiples{0};
    std::atomic<int> singles{0};

    bool isTrusted(bool prompt) override { return inner_.isTrusted(prompt); }
    Element systemWide() override { return inner_.systemWide(); }
    Element application(std::int32_t pid) override { return inner_.application(pid); }
    AttrValue copyAttribute(const Element &el, std::string_view name) override {
        ++singles;
        if (attribute)
            if (auto v = attribute(el, name)) return *v;
        return inner_.copyAttribute(el, name);
    }
    platform::MultiRead copyMultiple(const Element &el, const std::vector<std::string> &names,
                                     bool stopOnError) override {
        const int n = ++multiples;
        if (beforeMultiple) beforeMultiple(n);
        return inner_.copyMultiple(el, names, stopOnError);
    }
    platform::AxExpected<std::vector<std::string>> attributeNames(const Element &el) override {
        return inner_.attributeNames(el);
    }
    platform::AxExpected<bool> isSettable(const Element &el, std::string_view name) override {
        return inner_.isSettable(el, name);
    }
    int setAttribute(const Element &el, std::string_view name, const AttrValue &v) override {
        return inner_.setAttribute(el, name, v);
    }
    int setAttributeIf(const Element &el, std::string_view name, const AttrValue &v,
                       const platform::WriteGuard &guard) override {
        return inner_.setAttributeIf(el, name, v, guard);
    }
    platform::AxExpected<std::vector<std::string>> actionNames(const Element &el) override {
        return inner_.actionNames(el);
    }
    int performAction(const Element &el, std::string_view action) override {
        return inner_.performAction(el, action);
    }
    platform::AxExpected<Element> elementAtPosition(const Element &root, float x,
                                                    float y) override {
        return inner_.elementAtPosition(root, x, y);
    }
    platform::AxExpected<std::int32_t> pid(const Element &el) override { return inner_.pid(el); }
    int setMessagingTimeout(Element &el, double seconds) override {
        return inner_.setMessagingTimeout(el, seconds);
    }

private:
    void setDefaultTimeout(double) override {}
    platform::Accessibility &inner_;
};

} // namespace tarn::test
