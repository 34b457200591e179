#pragma once

// The text of a file under tests/fixtures.

#include <fstream>
#include <sstream>
#include <string>

namespace tarn::test {

inline std::string fixtureText(const std::string &name) {
    std::ifstream in(std::string(TARN_SOURCE_DIR) + "/tests/fixtures/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace tarn::test
