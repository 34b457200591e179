#include "helper/operate/Approvals.h"

#include "helper/spine/Apps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Tools.h"

#include <algorithm>
#include <random>
#include <vector>

namespace tarn::helper {

using core::ApprovalRules;

namespace {

// What each nonce let through on the call that carried it. A card issued later on the same
// call carries these along, so that a step with two cards passes once the user agreed to both.
struct CardPasses {
    struct Pass {
        double at = 0; // the issue time of the nonce's card
        std::vector<std::string> signatures;
    };
    std::map<std::string, Pass> byNonce;
    std::random_device random;
};

CardPasses &passes(Tools &tools) {
    return tools.context().store<CardPasses>();
}

bool expired(double at, double now) {
    return now - at >= ApprovalRules::pendingSeconds;
}

void prune(Tools &tools, double now) {
    std::erase_if(tools.approvals, [&](const auto &e) { return expired(e.second.at, now); });
    std::erase_if(passes(tools).byNonce, [&](const auto &e) { return expired(e.second.at, now); });
}

// Takes the call's nonce when it was issued for this signature, or when its card carries this
// signature from an earlier card of the same step. A nonce issued for another signature stays.
bool confirm(Tools &tools, const Args &args, const std::string &signature, double now) {
    auto nonce = argString(args, "_confirmed");
    if (!nonce) return false;
    auto it = tools.approvals.find(*nonce);
    if (it == tools.approvals.end() || expired(it->second.at, now)) return false;
    auto &card = it->second;
    const bool own = card.signature == signature;
    auto carried = std::find(card.also.begin(), card.also.end(), signature);
    if (!own && carried == card.also.end()) return false;
    auto &pass = passes(tools).byNonce[*nonce];
    pass.at = card.at;
    pass.signatures.push_back(signature);
    if (own)
        tools.approvals.erase(it);
    else
        card.also.erase(carried);
    return true;
}

std::string freshNonce(Tools &tools) {
    auto &random = passes(tools).random;
    for (;;) {
        std::array<std::uint8_t, 16> bytes{};
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            const auto word = random();
            for (std::size_t k = 0; k < 4; ++k)
                bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
        std::string nonce = ApprovalRules::nonce(bytes);
        if (!tools.approvals.contains(nonce)) return nonce;
    }
}

// Records a new card and gives its nonce.
std::string issue(Tools &tools, const Args &args, const std::string &signature, double now) {
    Tools::Approval card{signature, now, {}};
    if (auto carried = argString(args, "_confirmed")) {
        auto &byNonce = passes(tools).byNonce;
        if (auto p = byNonce.find(*carried); p != byNonce.end()) card.also = p->second.signatures;
    }
    std::string nonce = freshNonce(tools);
    tools.approvals.emplace(nonce, std::move(card));
    return nonce;
}

} // namespace

std::optional<ToolResult> approvalNeeded(Tools &tools, const Args &args,
                                         const std::string &signature, const std::string &title,
                                         const std::optional<std::string> &effect, bool terminal,
                                         const std::optional<std::string> &detail) {
    const double now = helperNow();
    prune(tools, now);
    if (confirm(tools, args, signature, now)) return std::nullopt;
    if (!effect) return std::nullopt;
    const auto autonomy = ApprovalRules::autonomy(argString(args, "_autonomy"));
    if (!ApprovalRules::needsCard(*effect, terminal, autonomy)) return std::nullopt;

    ToolResult card = ToolResult::text(std::string(ApprovalRules::textPrefix) + title);
    card.approval = std::map<std::string, std::string>{
        {"nonce", issue(tools, args, signature, now)},
        {"title", title},
        {"effect", *effect},
        {"detail", ApprovalRules::detail(detail.value_or(title))},
        {"once", ApprovalRules::once(title, terminal)},
    };
    return card;
}

ToolResult kindApproval(Tools &tools, const Args &args, const std::string &kind,
                        const std::string &app, const std::string &signature,
                        const std::string &title, const std::string &detail,
                        const std::map<std::string, std::string> &extra) {
    const double now = helperNow();
    prune(tools, now);
    ToolResult card = ToolResult::text(std::string(ApprovalRules::textPrefix) + title);
    std::map<std::string, std::string> map{
        {"nonce", issue(tools, args, signature, now)},
        {"title", title},
        {"effect", std::string(core::Effect::modifyExternal)},
        {"detail", ApprovalRules::detail(detail)},
        {"once", ApprovalRules::onceOfKind(kind)},
        {"kind", kind},
        {"app", app},
    };
    for (const auto &[key, value] : extra)
        map.emplace(key, value); // never replaces a key of the card's own
    card.approval = std::move(map);
    return card;
}

bool confirmedApproval(Tools &tools, const Args &args, const std::string &signature) {
    return confirm(tools, args, signature, helperNow());
}

bool serverShows(const std::string &kind, const Args &args) {
    if (!args.is_object()) return false;
    auto it = args.find("_cards");
    if (it == args.end() || !it->is_array()) return false;
    if (!std::all_of(it->begin(), it->end(), [](const Args &v) { return v.is_string(); }))
        return false;
    return std::any_of(it->begin(), it->end(),
                       [&](const Args &v) { return v.get_ref<const std::string &>() == kind; });
}

std::optional<ToolResult> terminalApproval(Tools &tools,
                                           const std::optional<platform::RunningApp> &app,
                                           const Args &args, const std::string &step,
                                           const std::string &detail) {
    if (!app || !isTerminal(app)) return std::nullopt;
    const std::string signature =
        ApprovalRules::signature({"terminal", std::to_string(app->pid), step, detail});
    const std::string title = step + " in " + app->localizedName.value_or("Terminal");
    return approvalNeeded(tools, args, signature, title, std::string(core::Effect::modifyExternal),
                          true, detail);
}

RequestMap appRequest(const std::string &app) {
    return {{"kind", "app"}, {"value", app}};
}

RequestMap dirRequest(const std::string &folder) {
    return {{"kind", "dir"}, {"value", folder}};
}

void addForegroundNote(ToolResult &result, const std::string &note) {
    result.content.push_back(ToolResult::textItem(note));
    result.foreground = note;
}

} // namespace tarn::helper
