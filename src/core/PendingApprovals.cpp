/*
 * Keeps approval cards in a map by nonce, with queues of issue time and nonce beside it, one per
 * agent and one for all agents. Cards leave the map at once while their queue entries may linger,
 * so an entry counts only if the map still holds its nonce with the same issue time. Pruning stops
 * at the first entry that has not expired, so cards must be added with issue times that do not go
 * backwards.
 */
#include "core/PendingApprovals.h"

#include "core/ApprovalRules.h"
#include "core/Digest.h"

namespace tarn::core {

bool PendingApprovals::expired(double at, double now) {
    return now - at >= ApprovalRules::pendingSeconds;
}

std::string PendingApprovals::agentKey(std::string_view name) {
    return sha256Hex(name);
}

bool PendingApprovals::shownTo(const Card &card, std::string_view name) {
    return card.agent == agentKey(name);
}

bool PendingApprovals::add(std::string nonce, Card card) {
    if (cards_.contains(nonce)) return false;
    // From here on the card holds the key, not the name, which is why shownTo hashes its argument
    // before comparing.
    card.agent = agentKey(card.agent);
    const double at = card.at;
    const std::string agent = card.agent;
    cards_.emplace(nonce, std::move(card));
    issued_.emplace_back(at, nonce);
    Issued &mine = byAgent_[agent];
    mine.order.emplace_back(at, std::move(nonce));
    ++mine.live;
    // Beyond the bound the agent's oldest pending card goes.
    while (mine.live > perAgent && !mine.order.empty()) {
        // A seventeenth card raises live to 17 and the oldest is dropped, back to 16; live cannot
        // reach 0 here, so `mine` stays valid.
        auto [when, old] = std::move(mine.order.front());
        mine.order.pop_front();
        if (auto it = cards_.find(old);
            it != cards_.end() && it->second.at == when && it->second.agent == agent)
            drop(it);
    }
    // Used and expired cards leave entries behind: compact now and then.
    if (mine.order.size() > 2 * perAgent)
        std::erase_if(mine.order, [&](const auto &e) {
            auto it = cards_.find(e.second);
            return it == cards_.end() || it->second.at != e.first || it->second.agent != agent;
        });
    // Beyond the bound of all agents the oldest card of any goes (`mine` may be gone with it).
    while (cards_.size() > total)
        dropOldest();
    if (issued_.size() > 2 * total)
        std::erase_if(issued_, [&](const auto &e) {
            auto it = cards_.find(e.second);
            return it == cards_.end() || it->second.at != e.first;
        });
    return true;
}

void PendingApprovals::drop(Cards::iterator it) {
    // live must fall with each card removed, or the agent's bound would count cards that are gone.
    // At 0 the whole entry goes, stale nonces included.
    if (auto a = byAgent_.find(it->second.agent); a != byAgent_.end() && a->second.live > 0)
        if (--a->second.live == 0) byAgent_.erase(a);
    cards_.erase(it);
}

void PendingApprovals::dropOldest() {
    while (!issued_.empty()) {
        auto [at, nonce] = std::move(issued_.front());
        issued_.pop_front();
        // A nonce used and issued again since is the newer card's.
        if (auto it = cards_.find(nonce); it != cards_.end() && it->second.at == at) {
            drop(it);
            return;
        }
    }
}

void PendingApprovals::erase(const std::string &nonce) {
    if (auto it = cards_.find(nonce); it != cards_.end()) drop(it);
}

PendingApprovals::Card *PendingApprovals::find(const std::string &nonce) {
    auto it = cards_.find(nonce);
    return it == cards_.end() ? nullptr : &it->second;
}

void PendingApprovals::prune(double now) {
    while (!issued_.empty() && expired(issued_.front().first, now)) {
        const auto &[at, nonce] = issued_.front();
        // `at` and `nonce` refer into the front entry, so it is popped only after their last use.
        if (auto it = cards_.find(nonce); it != cards_.end() && it->second.at == at) drop(it);
        issued_.pop_front();
    }
}

} // namespace tarn::core
