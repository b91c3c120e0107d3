/*
 * Sets up the test fixture and runs the qxhost command line for it. SetUp gives each test a
 * scratch folder named after the process id and the test, with an io/ subfolder, and TearDown
 * deletes it. Run calls qxcli::Main in this process, inside the scratch folder, with descriptors
 * 0, 1 and 2 pointed at /dev/null, io/out and io/err. RunProgram starts the built program through
 * the shell with the same redirections. Both read io/out and io/err back into an Outcome, and
 * RunOk and RunJson add expectations on top of Run.
 */
#include "QxhostRun.h"

#include <qxhost/CommandLine.h>

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace qxhost_test {
namespace {

// Builds one POSIX shell word by wrapping the text in single quotes and turning each embedded
// quote into '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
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

// Points a standard stream's descriptor at a file until destroyed.
class Redirected {
public:
    // The descriptor is duplicated before dup2 so the destructor can put it back; the opened file
    // is then closed because the descriptor now holds its own reference. Mode 0644 matters only
    // when O_CREAT creates the file.
    Redirected(int descriptor, const char* path, int flags)
        : m_descriptor(descriptor), m_saved(dup(descriptor)) {
        const int file = open(path, flags, 0644);
        dup2(file, descriptor);
        close(file);
    }
    ~Redirected() {
        dup2(m_saved, m_descriptor);
        close(m_saved);
    }
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;

private:
    int m_descriptor;
    int m_saved;
};

// qxhost prints through both C stdio and iostreams (CLI11's help).
void FlushStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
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
    // The process id keeps test processes running at the same time apart, and remove_all clears
    // anything left by an earlier run with the same name.
    m_scratch = std::filesystem::temp_directory_path() /
                ("qxhost-test-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(m_scratch);
    // io/ must exist before Run or RunProgram opens io/out and io/err in it, which is why FilesIn
    // listings of the scratch folder include "io".
    std::filesystem::create_directories(m_scratch / "io");
}

void QxhostTest::TearDown() {
    std::filesystem::remove_all(m_scratch);
}

void QxhostTest::WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(m_scratch / name) << text;
}

Outcome QxhostTest::Run(const std::vector<std::string>& arguments) const {
    // The library runs here as the program's main would, in the scratch folder with standard
    // input empty; its standard streams go to io/ for the time of the call.
    std::vector<std::string> words = {"qxhost"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv points into the strings in words, so words must outlive the call; the trailing null
    // matches main's argv.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_scratch);
    // Flushing here keeps earlier buffered text out of io/out. Flushing again inside the block,
    // before the Redirected objects restore the descriptors, makes sure the call's output lands in
    // the files.
    FlushStandardStreams();
    Outcome outcome;
    {
        const Redirected in(0, "/dev/null", O_RDONLY);
        // The relative io/ paths resolve against the scratch folder because the current path was
        // changed above.
        const Redirected out(1, "io/out", O_WRONLY | O_CREAT | O_TRUNC);
        const Redirected err(2, "io/err", O_WRONLY | O_CREAT | O_TRUNC);
        outcome.exit_code = qxcli::Main(static_cast<int>(words.size()), argv.data());
        FlushStandardStreams();
    }
    std::filesystem::current_path(previous);
    // The files are read only after the block has ended, once the redirections have been undone.
    outcome.out = ReadText(m_scratch / "io" / "out");
    outcome.err = ReadText(m_scratch / "io" / "err");
    return outcome;
}

Outcome QxhostTest::RunProgram(const std::vector<std::string>& arguments) const {
    // The captured streams live outside the scratch folder's outputs: tests list that folder.
    std::string command = "cd " + Quoted(m_scratch.string()) + " && " + Quoted(QxhostFile());
    for (const std::string& argument : arguments) {
        command += " " + Quoted(argument);
    }
    command += " </dev/null >io/out 2>io/err";
    const int status = std::system(command.c_str());
    Outcome outcome;
    // When the shell does not exit normally, for example because it was killed by a signal, the
    // exit code becomes -1.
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

// The arguments are taken by value, so adding --json leaves the caller's list unchanged.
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
    // The samples are interleaved, frames times channels in all, matching Wav::At's index of frame
    // * channels + channel.
    wav.samples.resize(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, wav.samples.data(), info.frames), info.frames);
    sf_close(file);
    return wav;
}

} // namespace qxhost_test
