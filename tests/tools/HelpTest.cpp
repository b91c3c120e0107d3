// Help that answers: the overview without a command or with `help`, each command's help with an
// example, the version.
#include "QxhostRun.h"

#include <gmock/gmock.h>

namespace qxhost_test {
namespace {

// Each text in `shown` only has to appear somewhere in standard output, in any order.
struct HelpCase {
    const char* label;
    std::vector<std::string> arguments;
    std::vector<const char*> shown; // each on standard output
};

std::ostream& operator<<(std::ostream& stream, const HelpCase& help) {
    return stream << help.label;
}

// The bare call and `help` must both show this first sentence of the overview.
const char* const OVERVIEW = "qxhost runs plug-in modules outside a modular host";

// Bare runs qxhost with no arguments at all. It must still succeed and print the overview, not a
// usage error.
const HelpCase HELP_CASES[] = {
    {"Bare", {}, {OVERVIEW, "Subcommands:", "render", "Exit codes:"}},
    {"Help", {"help"}, {OVERVIEW, "Subcommands:", "validate"}},
    {"HelpOnACommand", {"help", "patch"}, {"Usage: qxhost patch", "Example:\n  qxhost patch "}},
    {"Info", {"info", "--help"}, {"Usage: qxhost info", "Example:\n  qxhost info "}},
    {"Render",
     {"render", "--help"},
     {"Usage: qxhost render", "wav:FILE[:CHANNEL] (channel from 1, default 1",
      "--bit-depth 16|24|32f", "Examples:\n  qxhost render "}},
    {"Patch", {"patch", "--help"}, {"Usage: qxhost patch", "Example:\n  qxhost patch "}},
    {"Play",
     {"play", "--help"},
     {"Usage: qxhost play", "--connect [=PORTS]",
      "jackd -d dummy -r 48000 -p 64 &\n  qxhost play "}},
    {"Validate",
     {"validate", "--help"},
     {"Usage: qxhost validate", "Example:\n  qxhost validate "}},
};

class QxhostHelp : public QxhostTest, public ::testing::WithParamInterface<HelpCase> {};

// Help is an answer, not an error: exit code 0 and nothing on standard error.
TEST_P(QxhostHelp, PrintsAndSucceeds) {
    const Outcome outcome = Run(GetParam().arguments);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "");
    for (const char* shown : GetParam().shown) {
        EXPECT_THAT(outcome.out, ::testing::HasSubstr(shown));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QxhostHelp, ::testing::ValuesIn(HELP_CASES),
                         [](const auto& help) { return std::string(help.param.label); });

// The whole of standard output must be exactly this one line, so any extra text fails the test.
TEST_F(QxhostTest, VersionIsTheProjects) {
    const Outcome outcome = Run({"--version"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, std::string("qxhost ") + PROJECT_VERSION_TEXT + "\n");
}

} // namespace
} // namespace qxhost_test
