// What a test of `qxhost play` needs around it: a JACK server of its own (the dummy driver, no
// sound card, no realtime scheduling), a client that captures what qxhost plays and feeds what it
// reads, and qxhost itself running with a pipe on its standard input.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qxplay_test {

// A jackd named after this process, stopped (and killed if need be) when the object goes; it
// dies with the test process too. Every client of this process talks to it.
class JackServer {
public:
    JackServer(); // starts it and waits until it answers; throws std::runtime_error
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    pid_t m_pid = -1;
};

// Whether `jackd` can be started: the tests are skipped without it.
bool JackdInstalled();

// A client with `inputs` capture ports in_1, in_2... that records everything they receive from
// its activation on, and one output port "out" that plays 0.001, 0.002, ... 1.0 over and over.
class CaptureClient {
public:
    static constexpr size_t MOST_FRAMES = 48000 * 10;

    explicit CaptureClient(int inputs); // throws std::runtime_error
    ~CaptureClient();
    CaptureClient(const CaptureClient&) = delete;
    CaptureClient& operator=(const CaptureClient&) = delete;

    size_t Frames() const { return m_frames.load(); }
    // Samples recorded since the first one that is not 0 on some input; 0 before it.
    size_t FramesSinceSound() const;
    void Stop(); // deactivates: nothing is recorded afterwards
    // Asks the server for periods of `frames` from now on; throws std::runtime_error.
    void SetPeriod(uint32_t frames);
    // Channel `input` as recorded, Frames() samples; once stopped.
    std::vector<float> Channel(int input) const;
    std::string InputName(int input) const; // "qx-capture:in_1"

private:
    static int Process(jack_nframes_t frames, void* client);

    jack_client_t* m_client = nullptr;
    std::vector<jack_port_t*> m_inputs;
    jack_port_t* m_output = nullptr;
    std::vector<std::vector<float>> m_channels; // MOST_FRAMES each, filled up to m_frames
    std::atomic<size_t> m_frames{0};
    std::atomic<size_t> m_first_sound{MOST_FRAMES}; // MOST_FRAMES: none yet
    uint32_t m_played = 0;                          // samples "out" has played
};

// qxhost run with `arguments`, standard input a pipe the test writes, standard output and error
// kept in memory once it ends.
class QxhostProcess {
public:
    explicit QxhostProcess(const std::vector<std::string>& arguments);
    ~QxhostProcess(); // kills it if it still runs

    void Type(const std::string& line); // writes the line and a newline to its standard input
    void CloseInput();
    void Signal(int signal); // sends it a signal
    // Waits for it to end, at most `seconds`; answers the exit code (-1: killed after the wait).
    int Wait(int seconds);
    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    std::string m_out_file;
    std::string m_err_file;
    std::string m_out;
    std::string m_err;
};

} // namespace qxplay_test
