// The built program against the library it is made of: the same command line gives the same exit
// code, the same text and the same file, so the in-process tests speak for the program.
#include "QxhostRun.h"

#include <fstream>
#include <sstream>

namespace qxhost_test {
namespace {

struct CommandLine {
    const char* label;
    std::vector<std::string> arguments;
    int exit_code;
    bool json = false;
};

std::string Bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::ostream& operator<<(std::ostream& stream, const CommandLine& line) {
    return stream << line.label;
}

// A JSON summary without its timings, which no two runs share.
std::string Untimed(const std::string& out) {
    nlohmann::json summary = nlohmann::json::parse(out);
    summary.erase("wall_seconds");
    summary.erase("realtime_factor");
    return summary.dump();
}

class QxhostProgram : public QxhostTest, public ::testing::WithParamInterface<CommandLine> {};

TEST_P(QxhostProgram, AnswersAsTheLibraryDoes) {
    const CommandLine& line = GetParam();
    const Outcome program = RunProgram(line.arguments);
    const std::string written = Bytes(Scratch() / "out.wav");
    std::filesystem::remove(Scratch() / "out.wav");
    const Outcome library = Run(line.arguments);

    EXPECT_EQ(program.exit_code, line.exit_code) << program.err;
    EXPECT_EQ(library.exit_code, program.exit_code);
    if (line.json) {
        EXPECT_EQ(Untimed(library.out), Untimed(program.out));
    } else {
        EXPECT_EQ(library.out, program.out);
    }
    EXPECT_EQ(library.err, program.err);
    EXPECT_EQ(Bytes(Scratch() / "out.wav"), written);
}

const CommandLine COMMAND_LINES[] = {
    {"DemoPatch",
     {"patch", DemoPatchFile(), "--plugin", "clock=" + ClockFile(), "--plugin",
      "panner=" + PannerFile(), "--seconds", "2", "-o", "out.wav", "--json"},
     0,
     true},
    {"Info", {"info", PannerFile()}, 0},
    {"UsageError", {"render", PannerFile(), "--block", "0"}, 2},
    {"RunError", {"render", "missing.so", "-o", "out.wav"}, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, QxhostProgram, ::testing::ValuesIn(COMMAND_LINES),
                         [](const auto& line) { return std::string(line.param.label); });

} // namespace
} // namespace qxhost_test
