#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::core {

// SHA-256 of a text: what a pending card keeps of its signature, so that a long typed text is
// not held for the card's whole life.
std::array<std::uint8_t, 32> sha256(std::string_view data);
// The digest as 64 lower-case hex digits.
std::string sha256Hex(std::string_view data);

// One field of an approval signature, with its length in front, so that two different lists of
// fields never give the same signature whatever the fields hold.
std::string signatureField(std::string_view field);

} // namespace tarn::core
