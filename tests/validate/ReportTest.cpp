// The three report forms, written from one report with a passed and a failed check.
#include "qxvalidate/Validate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

using qxvalidate::ValidationReport;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

ValidationReport SampleReport() {
    ValidationReport report;
    report.plugin_path = "/plug ins/Gain.qxm";
    report.module_name = "Gain";
    report.revision = 2;
    report.seed = 42;
    report.checks.push_back({"descriptor", "the descriptor is right", true, {}});
    report.checks.push_back({"buffers",
                             "every sample <written> & \"none\" outside",
                             false,
                             {"pin 2: sample 5 left unwritten", "pin 2: another"}});
    return report;
}

template <class Write>
std::string Written(Write write) {
    std::ostringstream out;
    write(SampleReport(), out);
    return out.str();
}

TEST(ReportTest, TextHasALinePerCheckTheSeedAndHowToReproduceAFailure) {
    const std::string text = Written(qxvalidate::WriteText);
    EXPECT_THAT(text, HasSubstr("seed: 42\n"));
    EXPECT_THAT(text, HasSubstr("PASS descriptor  the descriptor is right\n"));
    EXPECT_THAT(text, HasSubstr("FAIL buffers     every sample"));
    EXPECT_THAT(text, HasSubstr("     seen: pin 2: sample 5 left unwritten\n"));
    EXPECT_THAT(text, HasSubstr("     reproduce: qxhost validate '/plug ins/Gain.qxm' --seed 42 "
                                "--check buffers\n"));
    EXPECT_THAT(text, HasSubstr("2 checks: 1 passed, 1 failed\n"));
}

TEST(ReportTest, JsonCarriesEveryCheckAndTheOverallVerdict) {
    const auto document = nlohmann::json::parse(Written(qxvalidate::WriteJson));
    EXPECT_EQ(document["seed"], 42);
    EXPECT_EQ(document["passed"], false);
    EXPECT_EQ(document["revision"], 2);
    ASSERT_EQ(document["checks"].size(), 2u);
    EXPECT_EQ(document["checks"][0]["passed"], true);
    EXPECT_FALSE(document["checks"][0].contains("reproduce"));
    EXPECT_EQ(document["checks"][1]["seen"][1], "pin 2: another");
    EXPECT_EQ(document["checks"][1]["reproduce"],
              "qxhost validate '/plug ins/Gain.qxm' --seed 42 --check buffers");
}

TEST(ReportTest, JunitHasATestCasePerCheckAndEscapesItsTexts) {
    const std::string xml = Written(qxvalidate::WriteJunit);
    EXPECT_THAT(xml, HasSubstr("tests=\"2\" failures=\"1\""));
    EXPECT_THAT(xml, HasSubstr("<property name=\"seed\" value=\"42\"/>"));
    EXPECT_THAT(xml, HasSubstr("<testcase classname=\"validate\" name=\"descriptor\"/>"));
    EXPECT_THAT(xml, HasSubstr("<failure message=\"every sample &lt;written&gt; &amp; "
                               "&quot;none&quot; outside\">"));
    EXPECT_THAT(xml, HasSubstr("reproduce: qxhost validate"));
    EXPECT_THAT(xml, Not(HasSubstr("<written>")));
}

TEST(ReportTest, PassesOnlyWithChecksAndNoFailure) {
    ValidationReport report = SampleReport();
    EXPECT_FALSE(report.Passed());
    report.checks.pop_back();
    EXPECT_TRUE(report.Passed());
    report.checks.clear();
    EXPECT_FALSE(report.Passed());
}

} // namespace
