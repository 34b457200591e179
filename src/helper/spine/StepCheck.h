#pragma once

#include "core/Execution.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tarn::helper {

// The target's fingerprint read again right before acting; none when nothing is readable there.
using FingerprintNow =
    std::function<boost::asio::awaitable<std::optional<core::TargetFingerprint>>()>;

// The last checks before a step acts: paused, then the user working in front, then (only with a
// signed fingerprint) a fresh fingerprint read through `now` and compared.
boost::asio::awaitable<std::optional<core::StepAbort>>
stepAbortCheck(std::optional<std::string> paused, std::optional<std::string> effect,
               bool targetIsFront, bool userQuiet,
               std::optional<core::TargetFingerprint> signedPrint, FingerprintNow now);

} // namespace tarn::helper
