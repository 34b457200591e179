#include "core/Execution.h"

#include "core/UnicodeText.h"

#include <cmath>

namespace tarn::core {

namespace {

std::vector<std::int64_t> roundedFrame(const std::optional<Rect> &frame) {
    if (!frame) return {};
    const Rect r = frame->standardized();
    const double values[4] = {r.x, r.y, r.width, r.height};
    std::vector<std::int64_t> out;
    out.reserve(4);
    for (double v : values) {
        const double rounded = std::round(v); // halves away from zero
        // Beyond what int64 holds (or not a number): no rounded form, so no frame.
        if (!std::isfinite(rounded) || rounded < -9.2e18 || rounded > 9.2e18) return {};
        out.push_back(static_cast<std::int64_t>(rounded));
    }
    return out;
}

} // namespace

TargetFingerprint::TargetFingerprint(std::string role, std::string_view title,
                                     const std::optional<Rect> &frame, std::uint32_t window,
                                     std::string context)
    : role(std::move(role)), title(lowercased(title)), frame(roundedFrame(frame)), window(window),
      context(std::move(context)) {}

TargetFingerprint TargetFingerprint::key(std::string_view combo,
                                         const std::optional<std::string> &menuTitle,
                                         const std::optional<SendTarget> &send,
                                         std::string context) {
    std::string title(combo);
    title += '|';
    if (menuTitle) title += *menuTitle;
    if (send) {
        title += "|w" + std::to_string(send->window) + "|" + send->windowTitle + "|";
        for (std::size_t i = 0; i < send->field.size(); ++i) {
            if (i) title += "·";
            title += send->field[i];
        }
    }
    return TargetFingerprint("key", title, std::nullopt, 0, std::move(context));
}

std::string TargetFingerprint::signature() const {
    std::string out = role + "|" + title + "|";
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(frame[i]);
    }
    out += "|w" + std::to_string(window) + "|" + context;
    return out;
}

std::string StepAbort::text() const {
    switch (kind) {
    case Kind::paused:
        return "Abgebrochen — pausiert (" + reason + ").";
    case Kind::targetChanged:
        return std::string(targetChangedText);
    case Kind::humanWorking:
        break;
    }
    return std::string(humanWorkingText);
}

std::optional<StepAbort> StepAbort::before(const std::optional<std::string> &paused,
                                           const std::optional<std::string> &effect,
                                           bool targetIsFront, bool userQuiet) {
    if (paused) return StepAbort::paused(*paused);
    if (ExecutionRules::problem(effect, targetIsFront, userQuiet)) return StepAbort::humanWorking();
    return std::nullopt;
}

std::optional<StepAbort> StepAbort::compare(const TargetFingerprint &signedPrint,
                                            const std::optional<TargetFingerprint> &current) {
    if (current && *current == signedPrint) return std::nullopt;
    return StepAbort::targetChanged(signedPrint.signature(),
                                    current ? std::optional<std::string>(current->signature())
                                            : std::nullopt);
}

std::optional<std::string> ExecutionRules::problem(const std::optional<std::string> &effect,
                                                   bool targetIsFront, bool userQuiet) {
    if (effect && targetIsFront && !userQuiet) return std::string(StepAbort::humanWorkingText);
    return std::nullopt;
}

bool DialogSubrole::isDialog(const std::optional<std::string> &subrole) {
    const std::string_view s = subrole ? std::string_view(*subrole) : std::string_view{};
    for (std::string_view d : subroles)
        if (d == s) return true;
    return false;
}

bool ReplacementButton::allowed(const std::optional<std::string> &effect,
                                const std::optional<std::string> &frontWindowSubrole,
                                std::optional<std::string_view> buttonEffect) {
    return !effect && !buttonEffect && !DialogSubrole::isDialog(frontWindowSubrole);
}

bool OffScreenImage::plausible(long long imageWidth, long long imageHeight, double frameWidth,
                               double frameHeight) {
    if (!(frameWidth > 0) || !(frameHeight > 0)) return false;
    for (int scale = 1; scale <= 3; ++scale) {
        if (std::fabs(static_cast<double>(imageWidth) - frameWidth * scale) <= 2 &&
            std::fabs(static_cast<double>(imageHeight) - frameHeight * scale) <= 2)
            return true;
    }
    return false;
}

} // namespace tarn::core
