/*
 * Starts a private jackd on the dummy driver, records and feeds audio through a capture client,
 * and runs qxhost as a child with a pipe on its standard input and its output in scratch files. A
 * JackServer has to exist first: its constructor sets JACK_DEFAULT_SERVER, so every later
 * OpenClient (its own probe and CaptureClient) reaches that server and none starts another. Each
 * child forked here is killed when the test process dies. QxhostProcess::Wait reaps the child and
 * then reads and deletes the scratch files, after which Out and Err hold their text.
 */
#include "JackFixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qxplay_test {
namespace {

constexpr auto SERVER_START_LIMIT = std::chrono::seconds(10);
constexpr auto SERVER_STOP_LIMIT = std::chrono::seconds(3);
constexpr auto POLL_EVERY = std::chrono::milliseconds(20);

// Swallows JACK's messages, so the probes that fail while the server starts print nothing.
void Quiet(const char*) {}

jack_client_t* OpenClient(const char* name) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    // With JackNoStartServer, a failed open returns null instead of launching a server, which the
    // constructor's polling relies on.
    return jack_client_open(name, JackNoStartServer, nullptr);
}

// Waits until `pid` ends or `limit` passes; true when it ended.
bool Reaped(pid_t pid, std::chrono::steady_clock::duration limit, int* status = nullptr) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int ignored = 0;
    // WNOHANG gives 0 while the child runs; a pid or -1 both end the loop and count as ended.
    while (waitpid(pid, status ? status : &ignored, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(POLL_EVERY);
    }
    return true;
}

std::string ReadAndRemove(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // A file that cannot be opened reads as an empty string.
    std::remove(path.c_str());
    return text.str();
}

std::string ScratchFile(const char* stem) {
    std::string path = std::string("/tmp/") + stem + "-XXXXXX";
    // mkstemp replaces the six X in place and creates the file; it is closed at once because the
    // child reopens it by name.
    const int file = mkstemp(path.data());
    if (file < 0) {
        throw std::runtime_error("no scratch file");
    }
    close(file);
    return path;
}

// In a child just forked: this process ends when the test process does.
void DieWithParent() {
    // PR_SET_PDEATHSIG makes the kernel send SIGKILL to this child when its parent thread ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

} // namespace

bool JackdInstalled() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // Empty entries are skipped: PATH "/usr/bin::/bin" checks /usr/bin/jackd and /bin/jackd
        // only.
        if (!folder.empty() && access((folder + "/jackd").c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

JackServer::JackServer() : m_name("qx-play-" + std::to_string(getpid())) {
    // Set before the fork, so jackd and every later child that inherits the environment, qxhost
    // included, use this name, e.g. "qx-play-4242" for pid 4242.
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    m_pid = fork();
    if (m_pid == 0) {
        DieWithParent();
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // Dummy driver at 48000 Hz with periods of 64 frames; exit code 127 if exec fails.
        execlp("jackd", "jackd", "-n", m_name.c_str(), "--no-realtime", "-d", "dummy", "-r",
               "48000", "-p", "64", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (m_pid < 0) {
        throw std::runtime_error("cannot fork jackd");
    }
    const auto until = std::chrono::steady_clock::now() + SERVER_START_LIMIT;
    while (std::chrono::steady_clock::now() < until) {
        // The server counts as ready as soon as a probe client can open.
        if (jack_client_t* probe = OpenClient("qx-probe")) {
            jack_client_close(probe);
            return;
        }
        int status = 0;
        // The child already ended and is reaped here, so jackd failed to start.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("jackd ended at once");
        }
        std::this_thread::sleep_for(POLL_EVERY);
    }
    // On timeout the child is killed and reaped, so no stray server or zombie remains.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    throw std::runtime_error("jackd did not answer within 10 s");
}

JackServer::~JackServer() {
    if (m_pid <= 0) {
        return;
    }
    // SIGTERM first; SIGKILL only if it has not ended after SERVER_STOP_LIMIT.
    kill(m_pid, SIGTERM);
    if (!Reaped(m_pid, SERVER_STOP_LIMIT)) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

// Each channel is sized up front to MOST_FRAMES (480000, ten seconds at 48000 Hz), so Process
// never allocates.
CaptureClient::CaptureClient(int inputs) : m_channels(inputs, std::vector<float>(MOST_FRAMES)) {
    m_client = OpenClient("qx-capture");
    if (!m_client) {
        throw std::runtime_error("the capture client cannot open");
    }
    for (int input = 0; input < inputs; ++input) {
        m_inputs.push_back(jack_port_register(m_client, ("in_" + std::to_string(input + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    }
    m_output = jack_port_register(m_client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // Registered before activation; JACK calls Process on its own thread with this object.
    jack_set_process_callback(m_client, &CaptureClient::Process, this);
    if (jack_activate(m_client) != 0) {
        jack_client_close(m_client);
        throw std::runtime_error("the capture client cannot activate");
    }
}

CaptureClient::~CaptureClient() {
    jack_client_close(m_client); // deactivates first
}

void CaptureClient::Stop() {
    jack_deactivate(m_client);
}

void CaptureClient::SetPeriod(uint32_t frames) {
    // Changes the period of the whole server, and with it of every client.
    if (jack_set_buffer_size(m_client, frames) != 0) {
        throw std::runtime_error("the server keeps its period");
    }
}

std::vector<float> CaptureClient::Channel(int input) const {
    const std::vector<float>& channel = m_channels[static_cast<size_t>(input)];
    return std::vector<float>(channel.begin(), channel.begin() + static_cast<long>(Frames()));
}

size_t CaptureClient::FramesSinceSound() const {
    const size_t first = m_first_sound.load();
    const size_t frames = m_frames.load();
    // m_first_sound stays MOST_FRAMES until sound, and m_frames never exceeds it, so the answer is
    // 0 before sound.
    return first < frames ? frames - first : 0;
}

std::string CaptureClient::InputName(int input) const {
    return jack_port_name(m_inputs[static_cast<size_t>(input)]);
}

int CaptureClient::Process(jack_nframes_t frames, void* pointer) {
    CaptureClient& client = *static_cast<CaptureClient*>(pointer);
    const size_t at = client.m_frames.load();
    // Clamps at the end: at 479990 with 64 frames, taken is 10; once full, taken is 0 and nothing
    // more is kept.
    const size_t taken = std::min<size_t>(frames, MOST_FRAMES - at);
    for (size_t input = 0; input < client.m_inputs.size(); ++input) {
        const auto* samples =
            static_cast<const float*>(jack_port_get_buffer(client.m_inputs[input], frames));
        std::memcpy(client.m_channels[input].data() + at, samples, taken * sizeof(float));
        // The scan stops once a first sound is stored, so later periods skip it.
        for (size_t i = 0; i < taken && client.m_first_sound.load() == MOST_FRAMES; ++i) {
            if (samples[i] != 0.0f) {
                client.m_first_sound.store(at + i);
            }
        }
    }
    auto* out = static_cast<float*>(jack_port_get_buffer(client.m_output, frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
        // m_played 0 gives 0.001, 999 gives 1.0, 1000 gives 0.001 again; "out" keeps playing after
        // the buffers fill.
        out[i] = static_cast<float>(client.m_played++ % 1000 + 1) * 0.001f;
    }
    // Stored after the copies, so a reader never sees frames not yet written.
    client.m_frames.store(at + taken);
    return 0;
}

QxhostProcess::QxhostProcess(const std::vector<std::string>& arguments)
    : m_out_file(ScratchFile("qx-play-out")), m_err_file(ScratchFile("qx-play-err")) {
    std::signal(SIGPIPE, SIG_IGN); // a write after qxhost ended fails instead of ending the test
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        throw std::runtime_error("no pipe");
    }
    // Made before the fork: JACK's threads run in this process, and the child may only make
    // async-signal-safe calls before exec.
    std::vector<std::string> words = {QXHOST_FILE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        DieWithParent();
        // Closing the write end in the child leaves the parent as its only holder, so qxhost sees
        // end of input when CloseInput runs.
        dup2(pipe_ends[0], STDIN_FILENO);
        close(pipe_ends[1]);
        dup2(open(m_out_file.c_str(), O_WRONLY | O_TRUNC), STDOUT_FILENO);
        dup2(open(m_err_file.c_str(), O_WRONLY | O_TRUNC), STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_ends[0]);
    m_input = pipe_ends[1];
}

QxhostProcess::~QxhostProcess() {
    CloseInput();
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // Still there when Wait was never called.
    std::remove(m_out_file.c_str());
    std::remove(m_err_file.c_str());
}

void QxhostProcess::Type(const std::string& line) {
    const std::string text = line + "\n";
    // A short or failed write throws; with SIGPIPE ignored, writing to an ended qxhost fails with
    // an error here.
    if (write(m_input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("qxhost does not read its input");
    }
}

void QxhostProcess::CloseInput() {
    if (m_input >= 0) {
        close(m_input);
        m_input = -1;
    }
}

void QxhostProcess::Signal(int signal) {
    kill(m_pid, signal);
}

int QxhostProcess::Wait(int seconds) {
    int status = 0;
    int code = -1;
    if (Reaped(m_pid, std::chrono::seconds(seconds), &status)) {
        // An end by signal answers 128 plus its number: SIGKILL gives 137.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // Cleared so the destructor does not signal a reaped pid; Out and Err stay empty until this
    // point.
    m_pid = -1;
    m_out = ReadAndRemove(m_out_file);
    m_err = ReadAndRemove(m_err_file);
    return code;
}

} // namespace qxplay_test
