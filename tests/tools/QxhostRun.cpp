#include "QxhostRun.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace qxhost_test {
namespace {

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::string QxhostFile() {
    return QXHOST_FILE;
}
std::string PannerFile() {
    return PANNER_FILE;
}
std::string ClockFile() {
    return CLOCK_FILE;
}
std::string GainFile() {
    return GAIN_FILE;
}
std::string DemoPatchFile() {
    return DEMO_PATCH_FILE;
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void QxhostTest::SetUp() {
    // Parameterised tests are named "Test/Case": one folder, not two.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    m_scratch = std::filesystem::temp_directory_path() /
                ("qxhost-test-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(m_scratch);
    std::filesystem::create_directories(m_scratch / "io");
}

void QxhostTest::TearDown() {
    std::filesystem::remove_all(m_scratch);
}

void QxhostTest::WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(m_scratch / name) << text;
}

Outcome QxhostTest::Run(const std::vector<std::string>& arguments) const {
    // The captured streams live outside the scratch folder's outputs: tests list that folder.
    std::string command = "cd " + Quoted(m_scratch.string()) + " && " + Quoted(QxhostFile());
    for (const std::string& argument : arguments) {
        command += " " + Quoted(argument);
    }
    command += " </dev/null >io/out 2>io/err";
    const int status = std::system(command.c_str());
    Outcome outcome;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadText(m_scratch / "io" / "out");
    outcome.err = ReadText(m_scratch / "io" / "err");
    return outcome;
}

Outcome QxhostTest::RunOk(const std::vector<std::string>& arguments) const {
    const Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    return outcome;
}

nlohmann::json QxhostTest::RunJson(std::vector<std::string> arguments) const {
    arguments.push_back("--json");
    const Outcome outcome = RunOk(arguments);
    return nlohmann::json::parse(outcome.out);
}

Wav QxhostTest::ReadWav(const std::string& name) const {
    SF_INFO info = {};
    SNDFILE* file = sf_open(InScratch(name).c_str(), SFM_READ, &info);
    Wav wav;
    if (!file) {
        ADD_FAILURE() << "cannot read " << name << ": " << sf_strerror(nullptr);
        return wav;
    }
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT) << name << " is not 32-bit float WAV";
    wav.channels = info.channels;
    wav.rate = info.samplerate;
    wav.frames = info.frames;
    wav.samples.resize(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, wav.samples.data(), info.frames), info.frames);
    sf_close(file);
    return wav;
}

} // namespace qxhost_test
