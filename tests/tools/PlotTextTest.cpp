// Texts that reach the plot's script (the title, the output's name) are drawn, never run as
// gnuplot commands, whatever characters they hold.
#include "QxhostRun.h"

#include <gmock/gmock.h>

namespace qxhost_test {
namespace {

// Each case names the patch file and the plot; the title shows the patch's name and gnuplot
// writes the image, and no line of either name runs as a command.
struct PlotNames {
    const char* label;
    const char* patch;
    const char* plot;
};

std::ostream& operator<<(std::ostream& stream, const PlotNames& names) {
    return stream << names.label;
}

const PlotNames PLOT_NAMES[] = {
    {"CommandInThePatchName", "p\nsystem \"touch PWNED\"\n#.json", "p.png"},
    {"CommandInThePlotName", "p.json", "q'\nsystem \"touch PWNED\"\n#.png"},
    {"QuotesAndBackslashes", "it's \"a\" \\patch\\ `touch PWNED`.json", "it's `touch PWNED`.png"},
    // An SVG plot is XML: markup in the title is escaped (xmllint below reads the file).
    {"MarkupInAnSvgTitle", "<svg onload=\"x\">&amp;.json", "p.svg"},
};

class QxhostPlotNames : public QxhostTest, public ::testing::WithParamInterface<PlotNames> {};

TEST_P(QxhostPlotNames, AreDrawnAsTextNeverRun) {
    const PlotNames& names = GetParam();
    WriteFile(names.patch, "{\"modules\": [{\"name\": \"p\", \"file\": \"" + PannerFile() +
                               "\"}], \"frames\": 256}");
    RunOk({"patch", names.patch, "--plot", names.plot});
    EXPECT_TRUE(std::filesystem::is_regular_file(InScratch(names.plot)));
    EXPECT_FALSE(std::filesystem::exists(InScratch("PWNED")));
    EXPECT_THAT(FilesIn(Scratch()), ::testing::UnorderedElementsAre("io", names.patch, names.plot));
    const std::string plot = InScratch(names.plot);
    if (plot.size() > 4 && plot.compare(plot.size() - 4, 4, ".svg") == 0) {
        EXPECT_EQ(std::system(("xmllint --noout '" + plot + "'").c_str()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QxhostPlotNames, ::testing::ValuesIn(PLOT_NAMES),
                         [](const auto& names) { return std::string(names.param.label); });

} // namespace
} // namespace qxhost_test
