/*
 * Turns a visible step into its two texts: an exact signature that ties an approval card to the
 * step, and a German description for people. Both methods visit the step's variant with a function
 * object that has one overload per alternative, so a new kind of step does not compile until both
 * texts cover it. The texts depend on the step alone.
 */
#include "helper/visible/VisibleAction.h"

#include "core/ApprovalRules.h"
#include "core/Digest.h"
#include "core/Screens.h"
#include "core/UnicodeText.h"

namespace tarn::helper {

namespace {
using core::ScreenPoint;

// An absent point adds nothing, so a key sent without a point and the same key sent at one have
// different signatures.
std::string at(const std::optional<core::Point> &p) {
    return p ? "|@" + ScreenPoint::label(*p) : "";
}

std::string_view buttonName(core::DragGesture::Button b) {
    switch (b) {
    case core::DragGesture::Button::right:
        return "rechte Taste";
    case core::DragGesture::Button::middle:
        return "mittlere Taste";
    case core::DragGesture::Button::left:
        break;
    }
    return "linke Taste";
}

struct Signature {
    // A double right click ends in "|right|2", a single left click in "|left|1".
    std::string operator()(const VisibleAction::Click &c) const {
        return "click|" + ScreenPoint::label(c.point) + "|" + (c.right ? "right" : "left") + "|" +
               (c.twice ? "2" : "1");
    }
    std::string operator()(const VisibleAction::Scroll &s) const {
        return "scroll|" + ScreenPoint::label(s.point) + "|" + std::to_string(s.dx) + "|" +
               std::to_string(s.dy);
    }
    std::string operator()(const VisibleAction::Type &t) const {
        return "type|" + core::signatureField(t.text) + at(t.at);
    }
    // Lower-casing makes "Cmd+S" and "cmd+s" the same step, so capitals alone do not call for a
    // new card.
    std::string operator()(const VisibleAction::Key &k) const {
        return "key|" + core::signatureField(core::lowercased(k.combo)) + at(k.at);
    }
    std::string operator()(const VisibleAction::Drag &d) const {
        return "drag|" + ScreenPoint::label(d.from) + "|" + ScreenPoint::label(d.to) + "|" +
               std::string(core::DragGesture::rawValue(d.button)) + "|" + d.modifiers.label();
    }
};

struct Detail {
    std::string operator()(const VisibleAction::Click &c) const {
        // A double right click is still a double click to the reader.
        const char *what = c.twice ? "Doppelklick" : c.right ? "Rechtsklick" : "Klick";
        return std::string(what) + " bei " + ScreenPoint::label(c.point);
    }
    std::string operator()(const VisibleAction::Scroll &s) const {
        return "Scrollen bei " + ScreenPoint::label(s.point) + " (" +
               (s.dy < 1 ? "nach oben" : "nach unten") + ")";
    }
    // The limit of 60 applies to the shown text only; the signature is built from the whole text,
    // so two long texts that look alike on a card still differ there.
    std::string operator()(const VisibleAction::Type &t) const {
        return "Tippen: „" + core::shownText(t.text, 60) + "“";
    }
    std::string operator()(const VisibleAction::Key &k) const { return "Taste " + k.combo; }
    std::string operator()(const VisibleAction::Drag &d) const {
        std::string out = "Ziehen von " + ScreenPoint::label(d.from) + " nach " +
                          ScreenPoint::label(d.to) + " (" + std::string(buttonName(d.button));
        if (!d.modifiers.isEmpty()) out += ", mit " + d.modifiers.label();
        return out + ")";
    }
};
} // namespace

std::string VisibleAction::signature() const {
    return std::visit(Signature{}, step);
}

std::string VisibleAction::detail() const {
    return std::visit(Detail{}, step);
}

} // namespace tarn::helper
