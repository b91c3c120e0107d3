// A module that crashes or hangs fails the check it happened in, named with the signal (the
// exception under Windows) or the timeout and the last call the host had started; every other
// check still runs and reports.
#include "PluginFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

using qxvalidate::CheckResult;
using qxvalidate::ValidationOptions;
using qxvalidate::ValidationReport;
using ::testing::HasSubstr;

namespace {

#if defined(_WIN32)
constexpr const char* SEGMENTATION_FAULT = "exception 0xC0000005 (access violation)";
#elif defined(__SANITIZE_ADDRESS__)
constexpr const char* SEGMENTATION_FAULT = "exit code 1"; // the sanitizer's report ends it
#else
constexpr const char* SEGMENTATION_FAULT = "signal 11 (Segmentation fault)";
#endif

struct KillerCase {
    const char* label;
    const char* path;
    std::set<std::string> failing;
    const char* seen; // in the first finding of each failing check
    const char* last_call;
    // Short where a check hangs, so that the test does not wait long; long enough elsewhere that
    // the checks that pass do so on a loaded machine too.
    double timeout_seconds;
};

void PrintTo(const KillerCase& c, std::ostream* out) {
    *out << c.label;
}

const KillerCase KILLER_CASES[] = {
    // The pin-count check's host reports fewer pins than the module uses.
    {"null_pin",
     VALIDATE_FIXTURE_NULL_PIN_FILE,
     {"pin-counts"},
     SEGMENTATION_FAULT,
     "the module's process call (block 0: ",
     10.0},
    // The processing sweeps and the rate change open the module at 1234.5 Hz.
    {"hang",
     VALIDATE_FIXTURE_HANG_FILE,
     {"buffers", "finite-output", "rate-change"},
     "it did not finish within 3 s (--timeout)",
     "request 0 (open at clock ",
     3.0},
};

class IsolationTest : public ::testing::TestWithParam<KillerCase> {};

TEST_P(IsolationTest, NamesTheFailureAndRunsEveryOtherCheck) {
    const KillerCase& c = GetParam();
    ValidationOptions options;
    options.seed = TEST_SEED;
    options.timeout_seconds = c.timeout_seconds;
    const ValidationReport report = qxvalidate::Validate(c.path, options);

    ASSERT_EQ(report.checks.size(), qxvalidate::Checks().size()) << ReportText(report);
    for (const CheckResult& check : report.checks) {
        const bool killed = c.failing.count(check.name) > 0;
        EXPECT_EQ(check.passed, !killed) << check.name << "\n" << ReportText(report);
        if (killed) {
            ASSERT_FALSE(check.seen.empty());
            EXPECT_THAT(check.seen.front(), HasSubstr(c.seen));
            EXPECT_THAT(check.seen.front(), HasSubstr(c.last_call));
            EXPECT_THAT(check.seen.front(), HasSubstr("still inside it"));
        }
    }
    EXPECT_FALSE(report.Passed());
}

INSTANTIATE_TEST_SUITE_P(Killers, IsolationTest, ::testing::ValuesIn(KILLER_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// The rate the module was last told: at creation (buffers), or between two Opens (rate-change).
TEST(IsolationTest, HangNamesTheSampleRateOfItsLastCall) {
    ValidationOptions options;
    options.checks = {"buffers", "rate-change"};
    options.timeout_seconds = 1.0;
    const ValidationReport report = qxvalidate::Validate(VALIDATE_FIXTURE_HANG_FILE, options);
    ASSERT_EQ(report.checks.size(), 2u);
    for (const CheckResult& check : report.checks) {
        EXPECT_THAT(check.seen.at(0), HasSubstr("; 1234.5 Hz, block size ")) << check.name;
        EXPECT_GE(check.seconds, 1.0);
    }
}

// Whatever a write past the buffers breaks first, the validator names a failure and finishes.
TEST(IsolationTest, WritingPastTheBuffersFailsWithoutEndingTheValidator) {
    ValidationOptions options;
    options.seed = TEST_SEED;
    options.timeout_seconds = 10.0;
    const ValidationReport report =
        ValidateIgnoringLeaks(VALIDATE_FIXTURE_WHOLE_BLOCK_FILE, options);
    ASSERT_EQ(report.checks.size(), qxvalidate::Checks().size()) << ReportText(report);
    EXPECT_FALSE(report.Passed());
    const auto buffers = std::find_if(report.checks.begin(), report.checks.end(),
                                      [](const CheckResult& c) { return c.name == "buffers"; });
    ASSERT_NE(buffers, report.checks.end());
    EXPECT_FALSE(buffers->passed) << ReportText(report);
}

TEST(IsolationTest, CostPerSampleIsReportedAndABudgetFailsIt) {
    ValidationOptions options;
    options.checks = {"descriptor", "sample-accuracy"};
    const ValidationReport free = qxvalidate::Validate(CLOCK_PLUGIN_FILE, options);
    ASSERT_EQ(free.checks.size(), 2u);
    EXPECT_FALSE(free.checks[0].NanosecondsPerSample() && free.checks[0].samples > 64);
    ASSERT_TRUE(free.checks[1].NanosecondsPerSample());
    EXPECT_EQ(free.checks[1].samples, 4 * 24 * 256); // four partitions of the same samples
    EXPECT_TRUE(free.Passed());

    options.budget_ns_per_sample = 1e-3; // no module does anything in a picosecond
    const ValidationReport over = qxvalidate::Validate(CLOCK_PLUGIN_FILE, options);
    EXPECT_FALSE(over.checks[1].passed);
    EXPECT_THAT(over.checks[1].seen.at(0), HasSubstr("over the budget of 0.001 (--budget)"));
}

} // namespace
