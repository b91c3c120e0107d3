/*
 * Wraps one JACK client handle. The constructor opens it without starting a server and turns a
 * failure into a RunError saying why, and the destructor deactivates and closes it. Port
 * registration, activation, connection and the queries are single calls on that handle, each
 * turning a failure JACK reports into a RunError. m_active records whether the client is active,
 * so deactivation happens once.
 */
#include "JackClient.h"

#include "Errors.h"

#include <cerrno>
#include <fmt/format.h>

namespace qxcli {
namespace {

// JACK prints its errors and notes to standard error by default ("Cannot connect to server
// socket..."); qxhost says what went wrong in its own words.
void Quiet(const char*) {}

} // namespace

JackClient::JackClient(const std::string& name) {
    // The handlers are set before opening, so the messages of a failed open are silenced too.
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    // With JackNoStartServer, opening fails when no server runs rather than starting one.
    m_client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!m_client) {
        // The JackServerFailed bit means no server could be reached; any other refusal reports the
        // status bits in hex.
        if (status & JackServerFailed) {
            throw RunError(fmt::format("no JACK server is running; start one, for instance "
                                       "without a sound card: {}",
                                       START_A_SERVER));
        }
        throw RunError(fmt::format("the JACK server refused client '{}' (status 0x{:x})", name,
                                   static_cast<unsigned>(status)));
    }
}

JackClient::~JackClient() {
    Deactivate();
    jack_client_close(m_client);
}

std::string JackClient::Name() const {
    return jack_get_client_name(m_client);
}

uint32_t JackClient::Rate() const {
    return jack_get_sample_rate(m_client);
}

uint32_t JackClient::BufferSize() const {
    return jack_get_buffer_size(m_client);
}

float JackClient::DspLoad() const {
    return jack_cpu_load(m_client);
}

jack_port_t* JackClient::AddPort(const std::string& name, bool output) {
    jack_port_t* port = jack_port_register(m_client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           output ? JackPortIsOutput : JackPortIsInput, 0);
    if (!port) {
        throw RunError(fmt::format("JACK refused the port '{}'", name));
    }
    return port;
}

void JackClient::Activate() {
    if (jack_activate(m_client) != 0) {
        throw RunError("JACK did not activate the client");
    }
    m_active = true;
}

void JackClient::Deactivate() {
    // After the first call, later ones, the destructor's included, do nothing.
    if (m_active) {
        jack_deactivate(m_client);
        m_active = false;
    }
}

void JackClient::Connect(const std::string& from, const std::string& to) {
    const int result = jack_connect(m_client, from.c_str(), to.c_str());
    // EEXIST, a connection that already exists, counts as success, so connecting the same pair
    // twice does not throw.
    if (result != 0 && result != EEXIST) {
        throw RunError(fmt::format("cannot connect JACK port {} to {}", from, to));
    }
}

std::string JackClient::PortName(jack_port_t* port) const {
    return jack_port_name(port);
}

std::vector<std::string> JackClient::PlaybackPorts() const {
    std::vector<std::string> names;
    // The sound card's playback ports are the physical ports that take input; a null list gives no
    // names.
    const char** ports = jack_get_ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsPhysical | JackPortIsInput);
    for (const char** port = ports; port && *port; ++port) {
        names.emplace_back(*port);
    }
    jack_free(ports);
    return names;
}

} // namespace qxcli
