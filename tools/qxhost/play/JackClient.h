// A JACK client for `qxhost play`: opened on a running server (never starting one), its ports,
// connections and the server's figures. JACK's own messages are kept off the terminal; failures
// come back as one-line RunErrors.
#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qxcli {

// Printed when no server answers: what starts one on a machine without a sound card.
constexpr const char* START_A_SERVER = "jackd -d dummy -r 48000 -p 64 &";

class JackClient {
public:
    explicit JackClient(const std::string& name); // throws RunError
    ~JackClient();                                // deactivates and closes
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    jack_client_t* Handle() const { return m_client; }
    std::string Name() const; // the server may have added a suffix to the name asked for
    uint32_t Rate() const;
    uint32_t BufferSize() const;
    float DspLoad() const; // percent, as the server measures it

    jack_port_t* AddPort(const std::string& name, bool output); // throws RunError
    void Activate();                                            // throws RunError
    void Deactivate();
    // Connects output port `from` to input port `to`, full names; throws RunError.
    void Connect(const std::string& from, const std::string& to);
    std::string PortName(jack_port_t* port) const;
    // The sound card's playback ports (the dummy driver's too), in order.
    std::vector<std::string> PlaybackPorts() const;

private:
    jack_client_t* m_client = nullptr;
    bool m_active = false;
};

// Deactivates the client when the scope ends, before the objects its callbacks use go.
class Activation {
public:
    explicit Activation(JackClient& client) : m_client(client) { m_client.Activate(); }
    ~Activation() { m_client.Deactivate(); }
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;

private:
    JackClient& m_client;
};

} // namespace qxcli
