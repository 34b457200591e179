#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn::core {

// The approval cards waiting for the user's answer, by nonce. A card is pending while it is
// younger than ApprovalRules::pendingSeconds. Pruning drops old cards in the order they were
// issued, so a check costs what it drops, not what is pending. One thread.
class PendingApprovals {
public:
    struct Card {
        std::string signature;
        // The agent the card was shown for; its nonce confirms for no other.
        std::string agent;
        double at = 0; // when the card was issued
        // Signatures the same agent agreed to earlier on the same call (a step with two cards)
        // and that call's arguments without the nonce: each lets its check through once more
        // with this card's nonce, on that call only.
        std::vector<std::string> also;
        std::string call;
    };

    static bool expired(double at, double now);

    // Records a card under a nonce not yet pending; false when the nonce is taken.
    bool add(std::string nonce, Card card);
    Card *find(const std::string &nonce);
    bool contains(const std::string &nonce) const { return cards_.contains(nonce); }
    void erase(const std::string &nonce) { cards_.erase(nonce); }
    // Drops every card that is no longer pending at `now`.
    void prune(double now);
    bool empty() const { return cards_.empty(); }
    std::size_t size() const { return cards_.size(); }

private:
    std::unordered_map<std::string, Card> cards_;
    // Nonces in issue order with their issue times; a used card's entry stays until its time is
    // up and then finds nothing to drop.
    std::deque<std::pair<double, std::string>> issued_;
};

} // namespace tarn::core
