#include "helper/operate/Approvals.h"

#include "core/Digest.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace tarn::helper {

using core::ApprovalRules;

namespace {

using Card = core::PendingApprovals::Card;

// What the checks of one call let through, kept for that call only: the turn its agent holds
// while it runs. A card the same call asks next carries these, so that a step with two cards
// passes once the user agreed to both; a later call, even the very same one, starts afresh.
struct CallPasses {
    struct Pass {
        std::uint64_t turn = 0;
        std::vector<std::string> signatures;
    };
    std::unordered_map<std::string, Pass> byAgent;
    std::random_device random;
};

CallPasses &passes(Tools &tools) {
    return tools.context().store<CallPasses>();
}

void remember(Tools &tools, const std::string &agent, const std::string &digest) {
    const std::uint64_t turn = tools.turns.turnOf(agent);
    if (turn == 0) return; // outside a call there is no step to carry it to
    auto &byAgent = passes(tools).byAgent;
    // Passes of calls that have ended are dead; only agreements ever made one, so this stays small.
    if (byAgent.size() > 64)
        std::erase_if(byAgent,
                      [&](const auto &e) { return e.second.turn != tools.turns.turnOf(e.first); });
    auto &pass = byAgent[agent];
    if (pass.turn != turn) pass = {turn, {}};
    pass.signatures.push_back(digest);
}

// Takes the call's nonce when the card was shown to this agent and either signs this very step
// or carries this signature from an earlier card of the same call. Any other nonce stays.
bool confirm(Tools &tools, const CallArgs &call, const std::string &signature, double now) {
    const auto &nonce = call.nonce;
    if (!nonce) return false;
    Card *card = tools.approvals.find(*nonce);
    if (!card || core::PendingApprovals::expired(card->at, now)) return false;
    const std::string &agent = call.agent;
    if (!core::PendingApprovals::shownTo(*card, agent)) return false;
    const std::string digest = core::sha256Hex(signature);
    if (card->signature == digest) {
        tools.approvals.erase(*nonce);
    } else {
        auto carried = std::find(card->also.begin(), card->also.end(), digest);
        if (carried == card->also.end() || card->call != call.confirmedCall) return false;
        card->also.erase(carried);
    }
    remember(tools, agent, digest);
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

// Records a new card for the call's agent and gives its nonce.
std::string issue(Tools &tools, const CallArgs &call, const std::string &signature, double now) {
    Card card{.signature = core::sha256Hex(signature),
              .agent = call.agent,
              .at = now,
              .also = {},
              .call = {}};
    if (const std::uint64_t turn = tools.turns.turnOf(card.agent)) {
        const auto &byAgent = passes(tools).byAgent;
        if (auto p = byAgent.find(card.agent); p != byAgent.end() && p->second.turn == turn) {
            card.also = p->second.signatures;
            card.call = call.confirmedCall;
        }
    }
    std::string nonce = freshNonce(tools);
    tools.approvals.add(nonce, std::move(card));
    return nonce;
}

} // namespace

std::optional<ToolResult> approvalNeeded(Tools &tools, const CallArgs &call,
                                         const std::string &signature, const std::string &title,
                                         const std::optional<std::string> &effect, bool terminal,
                                         const std::optional<std::string> &detail) {
    const double now = tools.context().scheduler().now();
    tools.approvals.prune(now);
    if (confirm(tools, call, signature, now)) return std::nullopt;
    if (!effect) return std::nullopt;
    const auto autonomy = ApprovalRules::autonomy(call.autonomy);
    if (!ApprovalRules::needsCard(*effect, terminal, autonomy)) return std::nullopt;

    ToolResult card = ToolResult::text(std::string(ApprovalRules::textPrefix) + title);
    card.approval = std::map<std::string, std::string>{
        {"nonce", issue(tools, call, signature, now)},
        {"title", title},
        {"effect", *effect},
        {"detail", ApprovalRules::detail(detail.value_or(title))},
        {"once", ApprovalRules::once(title, terminal)},
    };
    return card;
}

ToolResult kindApproval(Tools &tools, const CallArgs &call, const std::string &kind,
                        const std::string &app, const std::string &signature,
                        const std::string &title, const std::string &detail,
                        const std::map<std::string, std::string> &extra) {
    const double now = tools.context().scheduler().now();
    tools.approvals.prune(now);
    ToolResult card = ToolResult::text(std::string(ApprovalRules::textPrefix) + title);
    std::map<std::string, std::string> map{
        {"nonce", issue(tools, call, signature, now)},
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

bool confirmedApproval(Tools &tools, const CallArgs &call, const std::string &signature) {
    return confirm(tools, call, signature, tools.context().scheduler().now());
}

std::optional<ToolResult> terminalApproval(Tools &tools,
                                           const std::optional<platform::RunningApp> &app,
                                           const CallArgs &call, const std::string &step,
                                           const std::string &detail) {
    if (!app || !isTerminal(app)) return std::nullopt;
    const std::string signature =
        ApprovalRules::signature({"terminal", std::to_string(app->pid), step, detail});
    const std::string title = step + " in " + nameInText(*app, {.fallback = "Terminal"});
    return approvalNeeded(tools, call, signature, title, std::string(core::Effect::modifyExternal),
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
