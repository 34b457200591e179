// Every example scene in docs/scene-format.md loads, so the documentation cannot drift from the
// loader. A block preceded by the marker line `<!-- scene-doc: error -->` must be rejected.

#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tarn::platform;
using namespace tarn::platform::sim;

namespace sim_scene_doc_test {

// Reads a Markdown document line by line, collects its json code blocks and feeds each one to the
// scene loader. jsonBlocks keeps the last heading and the fence's line number with the text, so a
// failure points to the place in the document. Whether a block should load or be rejected depends
// on the line directly above its fence.
struct Block {
    std::string heading;
    int line = 0;
    bool expectError = false;
    std::string text;
};

std::vector<Block> jsonBlocks(std::istream &in) {
    std::vector<Block> out;
    std::string line, heading = "(no heading)", previous;
    int number = 0;
    Block *open = nullptr;
    while (std::getline(in, line)) {
        ++number;
        if (open) {
            if (line.rfind("```", 0) == 0)
                open = nullptr;
            else
                open->text += line + "\n";
            // Inside a block nothing is interpreted, so a line starting with # in an example does
            // not become a heading.
            continue;
        }
        if (line.rfind("#", 0) == 0) heading = line;
        if (line == "```json") {
            out.push_back({heading, number, previous == "<!-- scene-doc: error -->", ""});
            // The pointer into the vector stays valid because nothing is appended while a block is
            // open.
            open = &out.back();
        }
        previous = line;
    }
    return out;
}

TEST(SimSceneDoc, EveryExampleLoads) {
    auto path = std::filesystem::path(__FILE__).parent_path() / "../../docs/scene-format.md";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    auto blocks = jsonBlocks(in);
    // With no blocks found, the loop would pass without testing anything.
    ASSERT_GE(blocks.size(), 10u) << "the examples were not found";

    asio::io_context io;
    Scheduler sched{io, Scheduler::Mode::Virtual};
    Scheduler::setCurrent(&sched);
    int errorExamples = 0;
    for (const auto &b : blocks) {
        auto r = SimDesktop::fromSceneText(b.text, sched);
        auto *err = std::get_if<std::string>(&r);
        if (b.expectError) {
            ++errorExamples;
            EXPECT_TRUE(err) << b.heading << " (line " << b.line << "): expected a rejection";
        } else {
            EXPECT_FALSE(err) << b.heading << " (line " << b.line << "): " << (err ? *err : "");
        }
    }
    EXPECT_GE(errorExamples, 1);
    Scheduler::setCurrent(nullptr);
}

TEST(SimSceneDoc, ExtractorFindsHeadingsMarkersAndBodies) {
    // The cpp block must be skipped, which leaves two blocks.
    std::istringstream doc("# A\ntext\n```json\n{\"x\": 1}\n```\n## B\n<!-- scene-doc: error -->\n"
                           "```json\n{}\n```\n```cpp\nint x;\n```\n");
    auto blocks = jsonBlocks(doc);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].heading, "# A");
    EXPECT_FALSE(blocks[0].expectError);
    EXPECT_EQ(blocks[0].text, "{\"x\": 1}\n");
    EXPECT_EQ(blocks[1].heading, "## B");
    EXPECT_TRUE(blocks[1].expectError);
}

} // namespace sim_scene_doc_test
