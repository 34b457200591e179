#include "core/PendingApprovals.h"

#include "core/ApprovalRules.h"

namespace tarn::core {

bool PendingApprovals::expired(double at, double now) {
    return now - at >= ApprovalRules::pendingSeconds;
}

bool PendingApprovals::add(std::string nonce, Card card) {
    const double at = card.at;
    if (!cards_.try_emplace(nonce, std::move(card)).second) return false;
    issued_.emplace_back(at, std::move(nonce));
    return true;
}

PendingApprovals::Card *PendingApprovals::find(const std::string &nonce) {
    auto it = cards_.find(nonce);
    return it == cards_.end() ? nullptr : &it->second;
}

void PendingApprovals::prune(double now) {
    while (!issued_.empty() && expired(issued_.front().first, now)) {
        const auto &[at, nonce] = issued_.front();
        // A nonce used and issued again since is the newer card's.
        if (auto it = cards_.find(nonce); it != cards_.end() && it->second.at == at)
            cards_.erase(it);
        issued_.pop_front();
    }
}

} // namespace tarn::core
