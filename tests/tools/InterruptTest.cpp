// A render stopped by SIGINT or SIGTERM: qxhost finishes the block it is in, removes the files
// it was writing and exits with 128 plus the signal's number, as a shell reports a signal.
#include "QxhostRun.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qxhost_test {
namespace {

struct Stop {
    const char* label;
    int signal;
    int exit_code;
};

std::ostream& operator<<(std::ostream& stream, const Stop& stop) {
    return stream << stop.label;
}

class QxhostInterrupt : public QxhostTest, public ::testing::WithParamInterface<Stop> {
protected:
    // Starts qxhost in the scratch folder, its output streams in io/, with `ignored` (if not 0)
    // ignored as by nohup.
    pid_t Start(const std::vector<std::string>& arguments, int ignored = 0) const {
        std::vector<std::string> words = {QxhostFile()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const std::string folder = Scratch().string();
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0) {
                _exit(126);
            }
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(open("io/out", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open("io/err", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            if (ignored != 0) {
                signal(ignored, SIG_IGN);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // Starts a long render and waits until both its outputs are open.
    pid_t StartLongRender(int ignored = 0) const {
        // 20000 s of audio would take minutes: the signal comes as soon as both outputs are open.
        const pid_t pid = Start(
            {"render", ClockFile(), "--seconds", "20000", "-o", "big.wav", "--plot", "big.png"},
            ignored);
        const auto both_open = [&] {
            return std::filesystem::exists(InScratch(".big.wav.partial-" + std::to_string(pid))) &&
                   std::filesystem::exists(InScratch(".big.png.partial-" + std::to_string(pid)));
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!both_open() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(both_open()) << "the render never started";
        return pid;
    }
};

TEST_P(QxhostInterrupt, RemovesThePartialOutputsAndExitsWith128PlusTheSignal) {
    const pid_t pid = StartLongRender();
    ASSERT_GT(pid, 0);
    kill(pid, GetParam().signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), GetParam().exit_code);
    EXPECT_EQ(FilesIn(Scratch()), std::vector<std::string>{"io"});
}

TEST_F(QxhostInterrupt, ASignalIgnoredFromTheStartStaysIgnored) {
    const pid_t pid = StartLongRender(SIGINT);
    ASSERT_GT(pid, 0);
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0)
        << "SIGINT stopped a render started with it ignored";
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143);
    EXPECT_EQ(FilesIn(Scratch()), std::vector<std::string>{"io"});
}

INSTANTIATE_TEST_SUITE_P(Signals, QxhostInterrupt,
                         ::testing::Values(Stop{"Interrupt", SIGINT, 130},
                                           Stop{"Terminate", SIGTERM, 143}),
                         [](const auto& stop) { return std::string(stop.param.label); });

} // namespace
} // namespace qxhost_test
