// The three report forms, written from one report with a passed and a failed check.
#include "qxvalidate/Validate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

using qxvalidate::ValidationReport;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Two checks: descriptor passes with one warning and no samples; buffers fails with two findings,
// its own seed 99, 0.5 s, 1000 samples and 31200, shown as 31.2 ns per sample (31200 / 1000). The
// path holds a space so quoting shows.
ValidationReport SampleReport() {
    ValidationReport report;
    report.plugin_path = "/plug ins/Gain.qxm";
    report.module_name = "Gain";
    report.revision = 2;
    report.seed = 42;
    report.checks.push_back(
        {"descriptor", "the descriptor is right", true, {}, 42, 0.0, 0, 0, {"a <warning>"}});
    // A later round of --randomise: a seed of its own, which its reproduce command names.
    report.checks.push_back({"buffers",
                             "every sample <written> & \"none\" outside",
                             false,
                             {"pin 2: sample 5 left unwritten", "pin 2: another"},
                             99,
                             0.5,
                             1000,
                             31200,
                             {}});
    return report;
}

// Runs a writer into a string; templated so the same helper takes a writer of one report or of a
// vector of them.
template <class Report>
std::string Written(void (*write)(const Report&, std::ostream&), const Report& report) {
    std::ostringstream out;
    write(report, out);
    return out.str();
}

// Shorthand for writing SampleReport.
std::string Written(void (*write)(const ValidationReport&, std::ostream&)) {
    return Written(write, SampleReport());
}

TEST(ReportTest, TextHasALinePerCheckTheSeedAndHowToReproduceAFailure) {
    const std::string text = Written(qxvalidate::WriteText);
    EXPECT_THAT(text, HasSubstr("seed: 42\n"));
    // The cost column is blank for a check that processed nothing.
    EXPECT_THAT(text, ContainsRegex("PASS descriptor +the descriptor is right\n"
                                    "     warning: a <warning>\n"));
    EXPECT_THAT(text, ContainsRegex("FAIL buffers +31.2 ns/sample  every sample"));
    EXPECT_THAT(text, HasSubstr("     seen: pin 2: sample 5 left unwritten\n"));
    // The path is single-quoted for its space, and the seed is the check's 99, not the report's
    // 42, so the command reruns that round alone.
    EXPECT_THAT(text, HasSubstr("     reproduce: qxhost validate '/plug ins/Gain.qxm' --seed 99 "
                                "--check buffers\n"));
    EXPECT_THAT(text, HasSubstr("2 checks: 1 passed, 1 failed\n"));
}

TEST(ReportTest, JsonCarriesEveryCheckAndTheOverallVerdict) {
    // The JSON is parsed back, so the assertions look at values rather than formatting.
    const auto document = nlohmann::json::parse(Written(qxvalidate::WriteJson));
    EXPECT_EQ(document["seed"], 42);
    EXPECT_EQ(document["passed"], false);
    EXPECT_EQ(document["revision"], 2);
    ASSERT_EQ(document["checks"].size(), 2u);
    EXPECT_EQ(document["checks"][0]["passed"], true);
    // Only the failed check carries a reproduce command.
    EXPECT_FALSE(document["checks"][0].contains("reproduce"));
    EXPECT_EQ(document["checks"][1]["seen"][1], "pin 2: another");
    EXPECT_EQ(document["checks"][1]["reproduce"],
              "qxhost validate '/plug ins/Gain.qxm' --seed 99 --check buffers");
    EXPECT_EQ(document["checks"][1]["seed"], 99);
    EXPECT_EQ(document["checks"][1]["ns_per_sample"], 31.2);
    // With zero samples the cost is null rather than a number.
    EXPECT_TRUE(document["checks"][0]["ns_per_sample"].is_null());
    EXPECT_EQ(document["checks"][0]["warnings"][0], "a <warning>");
}

TEST(ReportTest, SeveralFilesGiveAnArrayOfDocumentsAndASuiteEach) {
    ValidationReport other = SampleReport();
    other.plugin_path = "Other.qxm";
    const std::vector<ValidationReport> reports = {SampleReport(), other};
    // Given a vector, the JSON writer produces one document per report in an array.
    const auto documents = nlohmann::json::parse(Written(qxvalidate::WriteJson, reports));
    ASSERT_TRUE(documents.is_array());
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[1]["plugin"], "Other.qxm");
    const std::string xml = Written(qxvalidate::WriteJunit, reports);
    EXPECT_THAT(xml, HasSubstr("<testsuite name=\"validate /plug ins/Gain.qxm\""));
    EXPECT_THAT(xml, HasSubstr("<testsuite name=\"validate Other.qxm\""));
    // Equal first and last positions: one testsuites wrapper around both suites, not one per
    // report.
    EXPECT_EQ(xml.find("<testsuites>"), xml.rfind("<testsuites>"));
}

TEST(ReportTest, JunitHasATestCasePerCheckAndEscapesItsTexts) {
    const std::string xml = Written(qxvalidate::WriteJunit);
    EXPECT_THAT(xml, HasSubstr("tests=\"2\" failures=\"1\""));
    EXPECT_THAT(xml, HasSubstr("<property name=\"seed\" value=\"42\"/>"));
    // A passed check's warnings go to system-out, escaped, and its time of 0.0 is written as 0.
    EXPECT_THAT(xml, HasSubstr("name=\"descriptor\" time=\"0\">\n      <system-out>warning: a "
                               "&lt;warning&gt;\n</system-out>\n    </testcase>"));
    EXPECT_THAT(xml, HasSubstr("name=\"buffers\" time=\"0.5\">"));
    EXPECT_THAT(xml, HasSubstr("<failure message=\"every sample &lt;written&gt; &amp; "
                               "&quot;none&quot; outside\">"));
    EXPECT_THAT(xml, HasSubstr("reproduce: qxhost validate"));
    // The raw angle brackets from the description must not survive anywhere.
    EXPECT_THAT(xml, Not(HasSubstr("<written>")));
}

// --repeat runs every check again: each run is a test case of its own name, in order.
TEST(ReportTest, JunitNamesEachRoundOfARepeatedCheck) {
    // Appending copies makes five results, the descriptor twice and buffers three times, with the
    // last buffers set to pass, so two failures remain.
    ValidationReport report = SampleReport();
    report.checks.push_back(report.checks[0]);
    report.checks.push_back(report.checks[1]);
    report.checks.push_back(report.checks[1]);
    report.checks.back().passed = true;
    const std::string xml = Written(qxvalidate::WriteJunit, report);
    EXPECT_THAT(xml, HasSubstr("tests=\"5\" failures=\"2\""));
    const std::vector<std::string> names = {"descriptor (round 1)", "buffers (round 1)",
                                            "descriptor (round 2)", "buffers (round 2)",
                                            "buffers (round 3)"};
    size_t at = 0;
    for (const std::string& name : names) {
        // Each search starts where the last name was found, so the names must appear in this
        // order.
        at = xml.find("name=\"" + name + "\"", at);
        ASSERT_NE(at, std::string::npos) << name;
    }
    // A report without repeats keeps plain names without a round suffix.
    EXPECT_THAT(Written(qxvalidate::WriteJunit), HasSubstr("name=\"buffers\""));
}

TEST(ReportTest, PassesOnlyWithChecksAndNoFailure) {
    ValidationReport report = SampleReport();
    // False with a failure, true once it is popped, false again with no checks at all.
    EXPECT_FALSE(report.Passed());
    report.checks.pop_back();
    EXPECT_TRUE(report.Passed());
    report.checks.clear();
    EXPECT_FALSE(report.Passed());
}

} // namespace
