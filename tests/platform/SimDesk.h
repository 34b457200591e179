#pragma once

// A simulated desktop made from a scene text on a virtual loop, for the tests of the simulation.

#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include "VirtualLoop.h"

#include <memory>
#include <string>
#include <variant>

// The desktop of `scene`, or none (and the test fails) when the scene is refused.
inline std::unique_ptr<tarn::platform::sim::SimDesktop> makeDesktop(VirtualLoop &loop,
                                                                    const std::string &scene) {
    auto r = tarn::platform::sim::SimDesktop::fromSceneText(scene, loop.sched);
    if (auto *err = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *err;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<tarn::platform::sim::SimDesktop>>(r));
}
