// The texts both tools write: a shell word must read back as the text it quotes, XML text must
// keep its characters as data.
#include <ToolText.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

// What /bin/sh makes of `word` as printf's argument.
std::string ShellReads(const std::string& word) {
    const std::string command = "printf %s " + word;
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string read;
    char buffer[256];
    size_t count = 0;
    while (pipe && (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        read.append(buffer, count);
    }
    if (pipe) {
        pclose(pipe);
    }
    return read;
}

struct ShellCase {
    const char* text;
    bool bare;
};

class ShellQuotedTest : public testing::TestWithParam<ShellCase> {};

TEST_P(ShellQuotedTest, ShellReadsBackTheText) {
    const std::string text = GetParam().text;
    const std::string word = qxtools::ShellQuoted(text);
    EXPECT_EQ(word == text, GetParam().bare) << word;
    EXPECT_EQ(ShellReads(word), text) << word;
}

INSTANTIATE_TEST_SUITE_P(Texts, ShellQuotedTest,
                         testing::Values(ShellCase{"/tmp/out-1.wav", true},
                                         ShellCase{"Freq=0.1,x:y+z@2%", true}, ShellCase{"", false},
                                         ShellCase{"two words", false}, ShellCase{"it's", false},
                                         ShellCase{"$HOME", false}, ShellCase{"a;b", false},
                                         ShellCase{"*", false}, ShellCase{"`id`", false},
                                         ShellCase{"x\\y", false}, ShellCase{"line\nbreak", false},
                                         ShellCase{"a|b&c>d", false}));

TEST(XmlEscapedTest, MarkupBecomesEntitiesAndForbiddenControlsBecomeQuestionMarks) {
    EXPECT_EQ(qxtools::XmlEscaped("<a href=\"x\">&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");
    EXPECT_EQ(qxtools::XmlEscaped("tab\tline\nreturn\r"), "tab\tline\nreturn\r");
    EXPECT_EQ(qxtools::XmlEscaped(std::string("bell\a nul") + '\0' + "del\x7f"), "bell? nul?del?");
    EXPECT_EQ(qxtools::XmlEscaped("volts: 5 V \xc2\xb1"), "volts: 5 V \xc2\xb1");
}

// A failed program's message is the last line it wrote, however its output ends.
TEST(LastLineTest, IsTheLastLineThatIsNotEmptyReadFromTheStart) {
    const std::pair<const char*, const char*> cases[] = {
        {"echo\nmessage\n", "message"},
        {"echo\nmessage", "message"},
        {"message\n\n\n", "message"},
        {"", ""},
        {"\n\n", ""},
    };
    for (const auto& [text, last] : cases) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fputs(text, file); // the position is at the end: the reader must start over
        EXPECT_EQ(qxtools::LastLine(file), last) << text;
        std::fclose(file);
    }
}

} // namespace
