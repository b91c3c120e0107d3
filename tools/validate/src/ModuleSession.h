// The validator's view of one module instance of a loaded plug-in: the host core with checking
// on, buffers twice the block size so that a block can be placed anywhere in them
// (bufferOffset), and the option to keep calling a module that asked to sleep. On top of the
// core it keeps every output sample the module produced and finds samples that are not finite.
#pragma once

#include "QXInterface.h"
#include "qxcore/Host.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace qxvalidate {

struct SessionOptions {
    float sample_rate = 44100.0f;
    int32_t block_size = 1024;
    std::optional<int32_t> host_pin_count; // default: the number of described pins
    bool honour_sleep = false; // true: skip a sleeping module and hold its outputs, as a host does
    uint32_t start_clock = 0;
    // Compare every host-fed input's buffer after each block with what the host wrote there
    // (InputFaults).
    bool watch_inputs = false;
    // Buffers for blocks this long; 0: twice the block size, so that a block can be placed
    // anywhere in them.
    int32_t buffer_capacity = 0;
    // Blocks up to this long (at least the block size the module is told); 0: the block size.
    int32_t longest_block = 0;
    // Requests of each opcode the host keeps (qxcore::InstanceOptions::kept_requests): fewer
    // for a check that measures the heap while the module chatters.
    size_t kept_requests = std::numeric_limits<size_t>::max();
};

// An output sample the module got wrong in one block.
struct OutputFault {
    enum Kind { UNWRITTEN, OUTSIDE_BLOCK, NOT_FINITE };
    Kind kind = UNWRITTEN;
    int32_t pin = 0;
    int32_t index = 0;  // element of the host's buffer
    uint32_t clock = 0; // the block's first sample; the faulty sample is at index - offset
    int32_t offset = 0; // the block's bufferOffset
    int32_t frames = 0; // the block's length
    float value = 0.0f; // NOT_FINITE: the sample
};

// A sample of a host-fed input that no longer holds what the host wrote, after a process call.
struct InputFault {
    int32_t pin = 0;
    uint32_t clock = 0;
    float written = 0.0f; // by the host
    float found = 0.0f;   // after the process call
};

class ModuleSession {
public:
    // Creates the instance (qxcore::Instance: `main`, the pin descriptions, a buffer for every
    // described float pin, the sample rate and block size). Throws qxcore::HostError when
    // `main` answers null.
    ModuleSession(qxcore::PluginLibrary& library, const SessionOptions& options);

    ModuleDescriptor* Descriptor() const { return m_instance.Descriptor(); }
    // The descriptions as the module gave them, each queried into a zeroed record.
    const std::vector<PinProperties>& Pins() const { return m_pins; }
    int Revision() const { return m_instance.Info().revision; }
    // Samples a block plus its offset may span.
    int32_t Capacity() const { return m_instance.Capacity(); }
    uint32_t Clock() const { return m_instance.Clock(); }

    int32_t Request(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
    void Open() { m_instance.Open(); }
    void Close() { m_instance.Close(); }

    // Input changes from sample `clock` on, as qxcore::Instance takes them.
    void SetValue(int32_t pin, float value, uint32_t clock);
    void SetStream(int32_t pin, qxcore::Signal signal, uint32_t clock);
    void SetChoice(int32_t pin, int32_t entry, uint32_t clock);

    // One process call of `frames` samples written at `offset` in every buffer, after the input
    // changes that fall in it; frames + offset must not exceed Capacity().
    void RunBlock(int32_t frames, int32_t offset = 0);

    // Every sample each described float output produced since the first block, held samples of
    // skipped blocks included.
    const std::map<int32_t, std::vector<float>>& History() const { return m_history; }
    // The first faults (qxcore::KEPT_FAULTS of each source: the core's buffer check and the
    // finiteness check here).
    const std::vector<OutputFault>& Faults() const { return m_faults; }
    const std::vector<qxcore::HostRequest>& Requests() const { return m_instance.Requests(); }
    const std::vector<qxcore::RequestFault>& RequestFaults() const {
        return m_instance.RequestFaults();
    }
    int64_t BlocksSkipped() const { return m_instance.BlocksSkipped(); }
    // With watch_inputs: the input samples found changed, the first of each block and pin.
    const std::vector<InputFault>& InputFaults() const { return m_input_faults; }
    // The clocks from which the module slept: the end of each block in which it asked to.
    const std::vector<uint32_t>& SleepStarts() const { return m_sleep_starts; }

private:
    // What the host feeds an input from a clock on: a constant, or a signal.
    struct Feed {
        uint32_t from = 0;
        float value = 0.0f;
        qxcore::Signal signal;
    };

    void CheckInputs(uint32_t start, int32_t frames, int32_t offset);

    qxcore::Instance m_instance;
    bool m_watch_inputs = false;
    std::map<int32_t, std::vector<Feed>> m_feeds; // by pin, in the order given
    std::vector<InputFault> m_input_faults;
    std::vector<PinProperties> m_pins;
    size_t m_buffer_faults_seen = 0; // core faults already turned into OutputFaults
    size_t m_not_finite = 0;
    std::map<int32_t, std::vector<float>> m_history;
    std::vector<OutputFault> m_faults;
    std::vector<uint32_t> m_sleep_starts;
};

} // namespace qxvalidate
