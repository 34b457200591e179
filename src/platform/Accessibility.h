#pragma once

#include "core/Expected.h"
#include "platform/Geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarn::platform {

// The accessibility API's error codes, as the helper's rules name them.
namespace axerr {
inline constexpr int Success = 0;
inline constexpr int Failure = -25200;
inline constexpr int IllegalArgument = -25201;
inline constexpr int InvalidUIElement = -25202;
inline constexpr int InvalidUIElementObserver = -25203;
inline constexpr int CannotComplete = -25204;
inline constexpr int AttributeUnsupported = -25205;
inline constexpr int ActionUnsupported = -25206;
inline constexpr int NotificationUnsupported = -25207;
inline constexpr int NotImplemented = -25208;
inline constexpr int NotificationAlreadyRegistered = -25209;
inline constexpr int NotificationNotRegistered = -25210;
inline constexpr int APIDisabled = -25211;
inline constexpr int NoValue = -25212;
} // namespace axerr

// A handle on one accessibility element: the system-wide element, an application element or
// an element of an app's tree. Cheap to copy and safe to pass between threads. Two handles are
// equal when they name the same element; the messaging time-out travels with the handle (as it
// does with the platform's element references) and takes no part in equality.
class Element {
public:
    Element() = default;
    Element(std::uint64_t id, std::int32_t pid) : id_(id), pid_(pid) {}

    std::uint64_t id() const { return id_; }
    // The owning process as known when the handle was made; Accessibility::pid asks afresh.
    std::int32_t ownerPid() const { return pid_; }
    bool valid() const { return id_ != 0; }
    explicit operator bool() const { return valid(); }
    // Seconds; 0 means the system-wide default.
    double messagingTimeout() const { return timeout_; }

    friend bool operator==(const Element &a, const Element &b) { return a.id_ == b.id_; }

private:
    friend class Accessibility;
    std::uint64_t id_ = 0;
    std::int32_t pid_ = 0;
    double timeout_ = 0;
};

// The error value the platform puts in place of an attribute that failed inside a multiple
// read (kAXValueAXErrorType), and what a single read answers on failure.
struct AxError {
    int code = axerr::Failure;
    friend bool operator==(const AxError &, const AxError &) = default;
};

// One attribute value. A read never throws: a failure is an AxError inside the value.
class AttrValue {
public:
    using Storage = std::variant<std::monostate, AxError, std::string, double, bool, Element,
                                 std::vector<Element>, Point, Size, Rect, Range>;

    AttrValue() = default;
    AttrValue(Storage v) : v_(std::move(v)) {}
    AttrValue(const char *s) : v_(std::string(s)) {}
    AttrValue(std::string s) : v_(std::move(s)) {}
    AttrValue(double d) : v_(d) {}
    AttrValue(int i) : v_(static_cast<double>(i)) {}
    AttrValue(bool b) : v_(b) {}
    AttrValue(Element e) : v_(e) {}
    AttrValue(std::vector<Element> list) : v_(std::move(list)) {}
    AttrValue(Point p) : v_(p) {}
    AttrValue(Size s) : v_(s) {}
    AttrValue(Rect r) : v_(r) {}
    AttrValue(Range r) : v_(r) {}
    static AttrValue error(int code) { return AttrValue(Storage(AxError{code})); }

    // 0 for a value (or none), else the error code.
    int errorCode() const {
        auto *e = std::get_if<AxError>(&v_);
        return e ? e->code : 0;
    }
    bool isError() const { return std::holds_alternative<AxError>(v_); }
    bool isAbsent() const { return std::holds_alternative<std::monostate>(v_); }
    bool ok() const { return !isError() && !isAbsent(); }

    const std::string *string() const { return std::get_if<std::string>(&v_); }
    const double *number() const { return std::get_if<double>(&v_); }
    const bool *boolean() const { return std::get_if<bool>(&v_); }
    const Element *element() const { return std::get_if<Element>(&v_); }
    const std::vector<Element> *elements() const { return std::get_if<std::vector<Element>>(&v_); }
    const Point *point() const { return std::get_if<Point>(&v_); }
    const Size *size() const { return std::get_if<Size>(&v_); }
    const Rect *rect() const { return std::get_if<Rect>(&v_); }
    const Range *range() const { return std::get_if<Range>(&v_); }

    const Storage &storage() const { return v_; }
    friend bool operator==(const AttrValue &, const AttrValue &) = default;

private:
    Storage v_;
};

// What must still hold when the app takes a guarded write (Accessibility::setAttributeIf).
struct WriteGuard {
    // The app owning the written element is not the active app.
    bool behind = true;
    // The app's focused element is this one.
    Element focused;
    // Whether `focused` is judged at all: a write that moves no focus may leave it out.
    bool judgesFocus = true;
    // When set: the user's own input into the app (EventService::userInputTo) after this time,
    // on the scheduler's clock, fails the guard; with focusMovesOnly only what moves the focus
    // (his keys, his clicks into a field) counts.
    std::optional<double> quietSince;
    bool focusMovesOnly = false;
};

// What a guarded write answers when its guard no longer held: nothing was written. No
// accessibility error has this value.
inline constexpr int GuardNotMet = 1;

// An answer of the accessibility service or the error code of the whole call.
template <class T> using AxExpected = core::Expected<T, int>;

// The answer of one multiple-attribute read: on success one value per asked name, an AxError
// value where that attribute failed; else the error of the whole call.
using MultiRead = AxExpected<std::vector<AttrValue>>;

// The accessibility service of the desktop. Every call is synchronous, may be called from any
// thread, never throws and answers within the element's messaging time-out: an app that is slow
// or hangs answers CannotComplete (-25204) once the time-out has passed.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Whether this process may use accessibility; with prompt the system asks the user (the
    // answer is not awaited).
    virtual bool isTrusted(bool prompt) = 0;

    // The system-wide element ("AXFocusedApplication", "AXFocusedUIElement").
    virtual Element systemWide() = 0;
    // The application element of a process (made even when no such process runs; reads then
    // fail with InvalidUIElement or CannotComplete).
    virtual Element application(std::int32_t pid) = 0;

    // One attribute. Failures: AttributeUnsupported, NoValue, InvalidUIElement, CannotComplete,
    // APIDisabled, or a code the app chose.
    virtual AttrValue copyAttribute(const Element &el, std::string_view name) = 0;
    // Several attributes in one request. With stopOnError the first failing attribute ends the
    // call with its code; without it the failure stands as an AxError value in its place.
    virtual MultiRead copyMultiple(const Element &el, const std::vector<std::string> &names,
                                   bool stopOnError = false) = 0;
    virtual AxExpected<std::vector<std::string>> attributeNames(const Element &el) = 0;
    virtual AxExpected<bool> isSettable(const Element &el, std::string_view name) = 0;
    virtual int setAttribute(const Element &el, std::string_view name, const AttrValue &value) = 0;
    // The same write, made only when `guard` holds as the app takes the message: the check and
    // the write are one message, so nothing the user does between them is overwritten. Answers
    // GuardNotMet, and writes nothing, when the guard does not hold.
    virtual int setAttributeIf(const Element &el, std::string_view name, const AttrValue &value,
                               const WriteGuard &guard) = 0;

    virtual AxExpected<std::vector<std::string>> actionNames(const Element &el) = 0;
    virtual int performAction(const Element &el, std::string_view action) = 0;

    // The element under a point (global top-left coordinates, single precision like the
    // platform's call). On an application element only that app's elements answer; on the
    // system-wide element the topmost element of any app.
    virtual AxExpected<Element> elementAtPosition(const Element &root, float x, float y) = 0;
    virtual AxExpected<std::int32_t> pid(const Element &el) = 0;

    // Sets the messaging time-out carried by this handle; on the system-wide element it sets the
    // default of every handle that carries none. 0 restores the default.
    virtual int setMessagingTimeout(Element &el, double seconds) {
        if (seconds < 0) return axerr::IllegalArgument;
        if (el == systemWide()) {
            setDefaultTimeout(seconds <= 0 ? 6.0 : seconds);
            return axerr::Success;
        }
        el.timeout_ = seconds;
        return axerr::Success;
    }

protected:
    virtual void setDefaultTimeout(double seconds) = 0;
};

// Full attribute and action names, so code above reads like the platform's.
namespace axattr {
inline constexpr std::string_view Role = "AXRole", Subrole = "AXSubrole", Title = "AXTitle",
                                  Value = "AXValue", Description = "AXDescription", Help = "AXHelp",
                                  Placeholder = "AXPlaceholderValue", Identifier = "AXIdentifier",
                                  URL = "AXURL", Enabled = "AXEnabled", Focused = "AXFocused",
                                  Selected = "AXSelected", Position = "AXPosition", Size = "AXSize",
                                  Children = "AXChildren", Parent = "AXParent", Window = "AXWindow",
                                  Windows = "AXWindows", FocusedWindow = "AXFocusedWindow",
                                  MainWindow = "AXMainWindow",
                                  FocusedUIElement = "AXFocusedUIElement",
                                  FocusedApplication = "AXFocusedApplication",
                                  MenuBar = "AXMenuBar", Minimized = "AXMinimized",
                                  Frontmost = "AXFrontmost", Hidden = "AXHidden",
                                  SelectedText = "AXSelectedText",
                                  SelectedTextRange = "AXSelectedTextRange",
                                  NumberOfCharacters = "AXNumberOfCharacters",
                                  VisibleRows = "AXVisibleRows",
                                  VisibleChildren = "AXVisibleChildren",
                                  SelectedRows = "AXSelectedRows",
                                  SelectedChildren = "AXSelectedChildren", Sheets = "AXSheets",
                                  ManualAccessibility = "AXManualAccessibility",
                                  EnhancedUserInterface = "AXEnhancedUserInterface",
                                  MenuItemCmdChar = "AXMenuItemCmdChar",
                                  MenuItemCmdVirtualKey = "AXMenuItemCmdVirtualKey",
                                  MenuItemCmdModifiers = "AXMenuItemCmdModifiers";
} // namespace axattr
namespace axaction {
inline constexpr std::string_view Press = "AXPress", Raise = "AXRaise", Cancel = "AXCancel",
                                  Confirm = "AXConfirm", ShowMenu = "AXShowMenu",
                                  Increment = "AXIncrement", Decrement = "AXDecrement";
} // namespace axaction

} // namespace tarn::platform

template <> struct std::hash<tarn::platform::Element> {
    std::size_t operator()(const tarn::platform::Element &e) const noexcept {
        return std::hash<std::uint64_t>{}(e.id());
    }
};
