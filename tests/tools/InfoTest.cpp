// `qxhost info` on both plug-ins: the revision, the texts and the pin table, as text and JSON.
#include "QxhostRun.h"

#include <sstream>

namespace qxhost_test {
namespace {

// `file` is a function, so the plug-in's path is looked up when the test runs rather than when the
// table is built.
struct InfoCase {
    const char* label;
    std::string (*file)();
    const char* interface_line;
    const char* name;
    const char* identifier;
    // Cells that themselves contain spaces, such as "Volume +/-10" or "10.00 V", appear here split
    // into words.
    std::vector<const char*> pin_rows; // each row's cells, separated by single spaces
};

std::ostream& operator<<(std::ostream& stream, const InfoCase& info) {
    return stream << info.label;
}

const InfoCase INFO_CASES[] = {
    {"panner",
     PannerFile,
     "Interface   revision 1 (magic 0x73294608, request 11 answers 0)",
     "DI_Dodera_Ravori",
     "VELM_Pan_Lin_Vol_RV2003_PUB",
     {"0 Audio_In in float 0 V 0 (0 V) - audio-input",
      "1 Volume +/-10 in float 10.00 V 1 (10 V) - -",
      "2 Pan +/-5 in float 0.00 V 0 (0 V) -5 V to 5 V -", "3 Left out float - - - -",
      "4 Right out float - - - -",
      "5 Mode in list 0 Balanced (0) 0 Balanced, 1 Peak, 2 Analogue -"}},
    {"clock",
     ClockFile,
     "Interface   revision 2 (magic 0x20E2E857, request 11 answers 1001)",
     "Clock",
     "DM Clock",
     {"0 Freq in float 0 V 0 (0 V) - -", "1 Reset in float 0 V 0 (0 V) - -",
      "2 Cycles in float 16 V 1.6 (16 V) 1 V to 32 V -", "3 Clock out float - - - -",
      "4 Impulse out float - - - -", "5 Mode in list 0 Hz (0) 0 Hz, 1 BPM -"}},
};

// getline drops each '\n', and a final newline adds no empty last line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The line's words joined by single spaces: the cells of a table row, whatever their widths.
std::string Collapsed(const std::string& line) {
    std::istringstream words(line);
    std::string collapsed;
    for (std::string word; words >> word;) {
        collapsed += (collapsed.empty() ? "" : " ") + word;
    }
    return collapsed;
}

class QxhostInfo : public QxhostTest, public ::testing::WithParamInterface<InfoCase> {};

// Lines are compared whole, so the labels must be padded to twelve characters, as in "Name
// ".
TEST_P(QxhostInfo, TextShowsRevisionTextsAndAnAlignedPinTable) {
    const InfoCase& info = GetParam();
    const std::vector<std::string> lines = Lines(RunOk({"info", info.file()}).out);
    const auto has = [&](const std::string& wanted) {
        return std::find(lines.begin(), lines.end(), wanted) != lines.end();
    };
    EXPECT_TRUE(has(info.interface_line));
    EXPECT_TRUE(has(std::string("Name        ") + info.name));
    EXPECT_TRUE(has(std::string("Identifier  ") + info.identifier));

    // The pin rows are taken to follow the header line directly, one row per pin.
    const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("#  Name") != std::string::npos;
    });
    ASSERT_NE(header, lines.end());
    // This check ensures the header is followed by at least as many lines as there are expected
    // rows, so indexing past the header stays in range.
    ASSERT_GE(lines.end() - header, static_cast<ptrdiff_t>(info.pin_rows.size() + 1));
    for (size_t row = 0; row < info.pin_rows.size(); ++row) {
        const std::string& line = header[static_cast<ptrdiff_t>(row) + 1];
        EXPECT_EQ(Collapsed(line), info.pin_rows[row]);
        // Every row's direction stands under the header's "Dir".
        const size_t column = header->find("Dir");
        EXPECT_TRUE(line.compare(column, 3, "in ") == 0 || line.compare(column, 3, "out") == 0)
            << line;
    }
    // A second run looks for the note on the scale, where 1.0 stands for 10 V.
    EXPECT_NE(RunOk({"info", info.file()}).out.find("1.0 stands for 10 V"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Plugins, QxhostInfo, ::testing::ValuesIn(INFO_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// Start values are in the module's scale, volts divided by 10: Volume's 10 V gives 1.0, and the
// clock's Cycles at 16 V gives 1.6. Flags 0x200 on pin 0 come with the name audio-input.
TEST_F(QxhostTest, InfoJsonGivesRevisionPinsAndTheStartValuesInTheModulesScale) {
    const nlohmann::json panner = RunJson({"info", PannerFile()});
    EXPECT_EQ(panner["magic"], "0x73294608");
    EXPECT_EQ(panner["revision"], 1);
    EXPECT_EQ(panner["interface_version"], 0);
    EXPECT_EQ(panner["name"], "DI_Dodera_Ravori");
    ASSERT_EQ(panner["pins"].size(), 6u);
    EXPECT_EQ(panner["pins"][0]["flags"], 0x200);
    EXPECT_EQ(panner["pins"][0]["flag_names"], nlohmann::json::array({"audio-input"}));
    EXPECT_TRUE(panner["pins"][0]["range_volts"].is_null());
    EXPECT_EQ(panner["pins"][1]["default"], "10.00");
    EXPECT_FLOAT_EQ(panner["pins"][1]["start"].get<float>(), 1.0f); // 10 V
    EXPECT_EQ(panner["pins"][2]["list_or_range"], "5,-5,5,-5");
    EXPECT_EQ(panner["pins"][2]["range_volts"], nlohmann::json({{"low", -5.0}, {"high", 5.0}}));
    EXPECT_TRUE(panner["pins"][3]["default"].is_null());
    EXPECT_TRUE(panner["pins"][3]["start"].is_null()); // an output starts at nothing
    EXPECT_EQ(panner["pins"][5]["datatype"], "list");
    EXPECT_EQ(panner["pins"][5]["start"], 0);
    EXPECT_NE(panner["about"].get<std::string>().find("VELM PANNER\nVer:1.4_Public\n"),
              std::string::npos);

    const nlohmann::json clock = RunJson({"info", ClockFile()});
    EXPECT_EQ(clock["revision"], 2);
    EXPECT_EQ(clock["interface_version"], 1001);
    EXPECT_EQ(clock["pins"][4]["direction"], "out");
    EXPECT_FLOAT_EQ(clock["pins"][2]["start"].get<float>(), 1.6f); // "16" V

    // The float 1.6 is written as the shortest text that reads back as it, not as the double
    // it widens to (1.600000023841858).
    const std::string text = RunOk({"info", ClockFile(), "--json"}).out;
    // This match also fixes the layout: pretty-printed, with start_volts as the last key of its
    // object, since no comma follows it.
    EXPECT_NE(text.find("\"start\": 1.6,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"start_volts\": 16\n"), std::string::npos) << text;
}

} // namespace
} // namespace qxhost_test
