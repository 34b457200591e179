#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn::core {

// The approval cards waiting for the user's answer, by nonce. A card is pending while it is
// younger than ApprovalRules::pendingSeconds; an agent has at most `perAgent` pending and all
// agents together at most `total`: a new card beyond either bound drops the oldest of the agent,
// then the oldest of all. A dropped card confirms nothing, like a nonce never issued. Of an
// agent's name only its digest is kept, so the store's size does not follow what agents call
// themselves. Pruning drops old cards in the order they were issued, so a check costs what it
// drops, not what is pending. One thread.
class PendingApprovals {
public:
    static constexpr std::size_t perAgent = 16;
    static constexpr std::size_t total = 1024;

    struct Card {
        // The digest of the step's signature (the signature itself may hold a long text).
        std::string signature;
        // The agent the card was shown for; its nonce confirms for no other. Given as the name,
        // kept as agentKey of it.
        std::string agent;
        double at = 0; // when the card was issued
        // Digests of the signatures the same agent agreed to earlier on the same call (a step
        // with two cards) and of that call's arguments without the nonce: each lets its check
        // through once more with this card's nonce, on that call only.
        std::vector<std::string> also;
        std::string call;
    };

    static bool expired(double at, double now);
    // What a card keeps of an agent's name: a digest of a fixed size.
    static std::string agentKey(std::string_view name);
    // Whether the card was shown to the agent of this name.
    static bool shownTo(const Card &card, std::string_view name);

    // Records a card under a nonce not yet pending; false when the nonce is taken.
    bool add(std::string nonce, Card card);
    Card *find(const std::string &nonce);
    bool contains(const std::string &nonce) const { return cards_.contains(nonce); }
    void erase(const std::string &nonce);
    // Drops every card that is no longer pending at `now`.
    void prune(double now);
    bool empty() const { return cards_.empty(); }
    std::size_t size() const { return cards_.size(); }

private:
    using Cards = std::unordered_map<std::string, Card>;
    void drop(Cards::iterator it);
    // Drops the oldest card still pending; the entries of used ones go on the way.
    void dropOldest();
    Cards cards_;
    // Per agent key, its nonces in issue order (used ones stay until compacted) and how many
    // are pending.
    struct Issued {
        std::deque<std::pair<double, std::string>> order;
        std::size_t live = 0;
    };
    std::unordered_map<std::string, Issued> byAgent_;
    // Nonces in issue order with their issue times; a used card's entry stays until its time is
    // up or the list is compacted, and then finds nothing to drop.
    std::deque<std::pair<double, std::string>> issued_;
};

} // namespace tarn::core
