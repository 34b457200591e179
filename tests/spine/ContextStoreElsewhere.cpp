// The other translation unit of ContextStoreTest.cpp: a store type with the same name as one
// there, in its own anonymous namespace, and a shared type reached from here.
#include "helper/spine/Context.h"

#include <string>
#include <vector>

namespace {
struct Slot {
    std::string text = "von drüben";
    std::vector<double> values{1.5, 2.5, 3.5};
};
} // namespace

namespace tarn::test {

void *slotFromOtherUnit(helper::Context &ctx) {
    auto &slot = ctx.store<Slot>();
    slot.values.push_back(4.5);
    return &slot;
}

std::vector<int> *sharedFromOtherUnit(helper::Context &ctx) {
    return &ctx.store<std::vector<int>>();
}

} // namespace tarn::test
