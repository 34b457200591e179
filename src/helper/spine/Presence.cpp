/*
 * Keeps decoded pictures and refused keys under one mutex. used_ orders the picture keys by use
 * and each map entry holds its place in that list, so map, list and bytes_ must change together.
 * Refusals sit in a set for lookup and in a deque for their age.
 */
#include "helper/spine/Presence.h"

namespace tarn::helper {

bool Avatars::knownOrRejected(const std::string &key) const {
    std::lock_guard lock(mu_);
    return images_.count(key) || rejected_.count(key);
}
Avatars::Picture Avatars::image(const std::string &key) {
    std::lock_guard lock(mu_);
    auto it = images_.find(key);
    if (it == images_.end()) return nullptr;
    // splice relinks the node without copying it, so the iterator stored in the entry stays valid.
    used_.splice(used_.begin(), used_, it->second.used);
    return it->second.picture;
}
bool Avatars::rejected(const std::string &key) const {
    std::lock_guard lock(mu_);
    return rejected_.count(key) > 0;
}
bool Avatars::add(const std::string &key, Picture picture) {
    if (!picture) return false;
    std::lock_guard lock(mu_);
    if (images_.count(key)) return false;
    used_.push_front(key);
    bytes_ += picture->rgba.size();
    images_.emplace(key, Entry{std::move(picture), used_.begin()});
    // The newest picture stays even when it alone is over the byte bound.
    while (images_.size() > 1 && (images_.size() > maxImages || bytes_ > maxImageBytes)) {
        auto oldest = images_.find(used_.back());
        bytes_ -= oldest->second.picture->rgba.size();
        images_.erase(oldest);
        used_.pop_back();
    }
    return true;
}
void Avatars::reject(const std::string &key) {
    std::lock_guard lock(mu_);
    // A repeated refusal keeps its old place, so the deque holds no key twice.
    if (!rejected_.insert(key).second) return;
    rejectedOrder_.push_back(key);
    if (rejectedOrder_.size() > maxRejected) {
        rejected_.erase(rejectedOrder_.front());
        rejectedOrder_.pop_front();
    }
}

} // namespace tarn::helper
