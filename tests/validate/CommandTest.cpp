// `qxhost validate`: its exit code, its output and its report files.
#include "PluginFiles.h"
#include "qxvalidate/Validate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qxhost/CommandLine.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// What one in-process run left behind: the value Main returned and the text captured from each
// stream.
struct CommandRun {
    int exit_code;
    std::string output; // standard output
    std::string errors; // standard error
};

// `qxhost validate ARGUMENTS...`, run in this process.
CommandRun RunValidate(std::vector<std::string> arguments) {
    // Adds the program name and the subcommand, as a shell would pass them.
    arguments.insert(arguments.begin(), {"qxhost", "validate"});
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        // The pointers point into `arguments`, which outlives the call. No terminating null
        // pointer is added, and argc is argv.size().
        argv.push_back(argument.data());
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Runs the command in this process while both streams are being captured. Both captures must
    // be collected afterwards to end them.
    const int code = qxcli::Main(static_cast<int>(argv.size()), argv.data());
    std::string errors = ::testing::internal::GetCapturedStderr();
    return {code, ::testing::internal::GetCapturedStdout(), errors};
}

// What the failures say, without the costs, which vary from run to run.
std::string SeenLines(const std::string& output) {
    std::istringstream lines(output);
    std::string seen;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("     seen: ", 0) == 0 || line.rfind("     reproduce: ", 0) == 0) {
            seen += line + "\n";
        }
    }
    return seen;
}

// The checks a run reported, in order: the words after PASS or FAIL.
std::vector<std::string> ChecksRun(const std::string& output) {
    std::istringstream lines(output);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("PASS ", 0) == 0 || line.rfind("FAIL ", 0) == 0) {
            names.push_back(line.substr(5, line.find(' ', 5) - 5));
        }
    }
    return names;
}

// Returns the whole file, or an empty string if it cannot be opened.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The reports go to REPORT_DIR. Both named checks pass, so the verdict is exit 0.
TEST(CommandTest, ExitsWithZeroAndWritesTheReportsWhenEveryCheckPasses) {
    const std::string json = REPORT_DIR "/honest.json";
    const std::string junit = REPORT_DIR "/honest.xml";
    const CommandRun run =
        RunValidate({VALIDATE_FIXTURE_HONEST_FILE, "--seed", "5", "--check", "descriptor",
                     "--check", "texts", "--json", json, "--junit", junit});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("2 checks: 2 passed, 0 failed"));
    EXPECT_THAT(ReadFile(json), HasSubstr("\"passed\": true"));
    EXPECT_THAT(ReadFile(junit), HasSubstr("tests=\"2\" failures=\"0\""));
}

// The boolean fixture fails "requests". The seed used is printed so that the failure can be
// repeated.
TEST(CommandTest, ExitsWithOneWhenACheckFails) {
    const CommandRun run =
        RunValidate({VALIDATE_FIXTURE_BOOLEAN_FILE, "--seed", "5", "--check", "requests"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.output, HasSubstr("FAIL requests"));
    EXPECT_THAT(run.output, HasSubstr("seed: 5\n"));
    EXPECT_THAT(run.output, HasSubstr("1 checks: 0 passed, 1 failed"));
}

// "pin-*" selects pin-records and pin-counts. pin-counts kills its process, and that must show up
// as an ordinary failure: in the text, in JUnit and in the JSON as check index 1.
TEST(CommandTest, CrashIsAFailedCheckInEveryReport) {
    const std::string json = REPORT_DIR "/crash.json";
    const std::string junit = REPORT_DIR "/crash.xml";
    const CommandRun run = RunValidate({VALIDATE_FIXTURE_NULL_PIN_FILE, "--seed", "5", "--check",
                                        "pin-*", "--json", json, "--junit", junit});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.output, HasSubstr("PASS pin-records"));
    EXPECT_THAT(run.output, HasSubstr("FAIL pin-counts"));
    EXPECT_THAT(run.output, HasSubstr("2 checks: 1 passed, 1 failed"));
    EXPECT_THAT(ReadFile(junit), HasSubstr("tests=\"2\" failures=\"1\""));
    EXPECT_THAT(ReadFile(junit), HasSubstr("seen: its process died of "));
    const nlohmann::json document = nlohmann::json::parse(ReadFile(json));
    EXPECT_EQ(document["checks"][1]["name"], "pin-counts");
    EXPECT_THAT(document["checks"][1]["seen"][0].get<std::string>(),
                HasSubstr("during the module's process call"));
}

// A plug-in that does not load is reported as a failed "load" check with exit code 1, not as a
// usage error.
TEST(CommandTest, ExitsWithOneWhenThePluginDoesNotLoad) {
    const CommandRun run = RunValidate({MISSING_PLUGIN_FILE});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.output, HasSubstr("FAIL load"));
}

// Usage errors exit with 2 and write a single line to standard error.
TEST(CommandTest, UnknownCheckIsAUsageError) {
    const CommandRun run = RunValidate({VALIDATE_FIXTURE_HONEST_FILE, "--check", "speed"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.errors, "qxhost: error: --check: no check is called 'speed'\n");
}

// The first run has no --seed, so a random seed is chosen and printed.
TEST(CommandTest, PrintedSeedRepeatsARunWithoutOne) {
    const CommandRun first =
        RunValidate({VALIDATE_FIXTURE_PARTITION_FILE, "--check", "sample-accuracy"});
    const size_t at = first.output.find("seed: ");
    ASSERT_NE(at, std::string::npos);
    // Skips the 6 characters of "seed: " and takes everything up to the end of that line.
    const std::string seed = first.output.substr(at + 6, first.output.find('\n', at) - at - 6);
    const CommandRun again = RunValidate(
        {VALIDATE_FIXTURE_PARTITION_FILE, "--check", "sample-accuracy", "--seed", seed});
    EXPECT_EQ(first.exit_code, 1);
    // The same seed must give the same failure lines.
    EXPECT_EQ(SeenLines(again.output), SeenLines(first.output));
    EXPECT_THAT(SeenLines(first.output), HasSubstr("in single samples"));
}

// A report that cannot be written is a run error with exit 1, not a usage error with exit 2.
TEST(CommandTest, ReportFileThatCannotBeWrittenIsAnError) {
    const CommandRun run = RunValidate({VALIDATE_FIXTURE_HONEST_FILE, "--check", "descriptor",
                                        "--json", REPORT_DIR "/no such folder/report.json"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.errors, "qxhost: error: " REPORT_DIR
                          "/no such folder/report.json: cannot write the report\n");
}

// The arguments added after the fixture and seed, together with the checks expected to run.
struct SelectionCase {
    const char* label;
    std::vector<std::string> arguments;
    std::vector<std::string> checks; // run, in this order
};

// Lets gtest print the label instead of the vectors.
void PrintTo(const SelectionCase& c, std::ostream* out) {
    *out << c.label;
}

// Checks run in table order, not in the order named. --skip removes matches from the selection,
// and --repeat runs each selected check that many times.
const SelectionCase SELECTION_CASES[] = {
    {"name", {"--check", "texts"}, {"texts"}},
    {"glob", {"--check", "pin-*"}, {"pin-records", "pin-counts"}},
    {"question_mark", {"--check", "te?ts"}, {"texts"}},
    {"glob_less_a_skipped_name", {"--check", "pin-*", "--skip", "pin-counts"}, {"pin-records"}},
    {"names_in_table_order",
     {"--check", "texts", "--check", "descriptor"},
     {"descriptor", "texts"}},
    {"skip_glob", {"--check", "re*", "--skip", "rea*"}, {"requests", "reload"}},
    {"repeat", {"--check", "texts", "--repeat", "3"}, {"texts", "texts", "texts"}},
};

class SelectionTest : public ::testing::TestWithParam<SelectionCase> {};

// Every check on the honest fixture passes, so exit 0 also confirms that nothing else failed.
TEST_P(SelectionTest, RunsTheChecksNamedAndNoOther) {
    std::vector<std::string> arguments = {VALIDATE_FIXTURE_HONEST_FILE, "--seed", "3"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const CommandRun run = RunValidate(arguments);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_THAT(ChecksRun(run.output), ElementsAreArray(GetParam().checks)) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Command, SelectionTest, ::testing::ValuesIn(SELECTION_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CommandTest, PatternThatMatchesNoCheckIsAUsageError) {
    // The rule holds for --skip as well: a skip pattern that matches nothing is a usage error.
    for (const char* option : {"--check", "--skip"}) {
        const CommandRun run = RunValidate({VALIDATE_FIXTURE_HONEST_FILE, option, "spee*"});
        EXPECT_EQ(run.exit_code, 2) << option;
        EXPECT_THAT(run.errors, HasSubstr("no check is called 'spee*'")) << option;
    }
}

// One line per entry of Checks(), in the same order. Each line starts with the name and a space
// and ends with two spaces and the summary.
TEST(CommandTest, ListsEveryCheckWithItsSummary) {
    const CommandRun run = RunValidate({"--list-checks"});
    EXPECT_EQ(run.exit_code, 0);
    std::istringstream lines(run.output);
    std::vector<std::string> listed;
    for (std::string line; std::getline(lines, line);) {
        listed.push_back(line);
    }
    ASSERT_EQ(listed.size(), qxvalidate::Checks().size()) << run.output;
    for (size_t i = 0; i < listed.size(); ++i) {
        const qxvalidate::CheckInfo& check = qxvalidate::Checks()[i];
        EXPECT_EQ(listed[i].rfind(std::string(check.name) + " ", 0), 0u) << listed[i];
        EXPECT_THAT(listed[i], ::testing::EndsWith(std::string("  ") + check.summary));
    }
}

// Each file gets its own "validate" heading. A single verdict line closes the output, and one
// failing file makes the exit code 1.
TEST(CommandTest, SeveralFilesEndWithOneVerdictAndFailWhenOneFails) {
    const CommandRun run = RunValidate({VALIDATE_FIXTURE_HONEST_FILE, VALIDATE_FIXTURE_BOOLEAN_FILE,
                                        "--check", "requests", "--seed", "1"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.output, HasSubstr("validate " VALIDATE_FIXTURE_HONEST_FILE "\n"));
    EXPECT_THAT(run.output, HasSubstr("validate " VALIDATE_FIXTURE_BOOLEAN_FILE "\n"));
    EXPECT_THAT(run.output, ::testing::EndsWith("\n2 plug-in files: 1 passed, 1 failed\n"));
}

// Parsing the whole of standard output as JSON proves that no text report is mixed in.
TEST(CommandTest, JsonToStandardOutputLeavesItJsonAlone) {
    // Alone, as render and info take it, or with - for a file name.
    for (const std::vector<std::string>& json :
         {std::vector<std::string>{"--json"}, std::vector<std::string>{"--json", "-"}}) {
        std::vector<std::string> arguments = {VALIDATE_FIXTURE_HONEST_FILE, "--check", "texts"};
        arguments.insert(arguments.end(), json.begin(), json.end());
        const CommandRun run = RunValidate(arguments);
        EXPECT_EQ(run.exit_code, 0);
        const nlohmann::json document = nlohmann::json::parse(run.output); // nothing else in it
        EXPECT_EQ(document["checks"][0]["name"], "texts");
    }
}

// The plug-in path right after --json would become the report's name. That must be refused with
// exit 2 before anything is validated.
TEST(CommandTest, ReportNeverOverwritesAPluginFile) {
    // The plug-in given right after --json is taken for the report's file name.
    const CommandRun run = RunValidate({"--json", VALIDATE_FIXTURE_HONEST_FILE,
                                        VALIDATE_FIXTURE_HONEST_REV1_FILE, "--check", "texts"});
    EXPECT_THAT(run.output, ::testing::IsEmpty()) << "nothing validated";
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.errors, HasSubstr("a report would overwrite this plug-in file"));
    std::ifstream plugin(VALIDATE_FIXTURE_HONEST_FILE, std::ios::binary);
    // A JSON report would begin with '{', so the plug-in's first byte shows whether it was
    // overwritten.
    char magic[4] = {};
    plugin.read(magic, sizeof magic);
    EXPECT_NE(std::string(magic, 1), "{") << "the plug-in file was overwritten";
}

} // namespace
