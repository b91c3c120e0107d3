// The validator's host: one module instance of a loaded plug-in, driven the way the checks
// need. Unlike a production host it can keep calling a module that asked to sleep, place a
// block anywhere in its buffers (bufferOffset), report any pin count, and it records every
// request the module sends and every output sample it produces.
#pragma once

#include "QXInterface.h"
#include "qxhost/Host.h"

#include <cstdint>
#include <functional>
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
};

// A float input's value at a sample clock.
using Signal = std::function<float(uint32_t clock)>;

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

struct ModuleRequest {
    int32_t opcode = 0;
    int32_t index = 0;
    int32_t value = 0;
    intptr_t ptr = 0;
};

class ModuleSession {
public:
    // Calls the plug-in's `main`, reads the pin descriptions, gives every described float pin a
    // buffer (its address goes into the pin's variable) and sets the sample rate and block size.
    // Throws qxhost::HostError when `main` answers null.
    ModuleSession(qxhost::PluginLibrary& library, const SessionOptions& options);
    ~ModuleSession(); // closes the module if it is still open
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    ModuleDescriptor* Descriptor() const { return m_descriptor; }
    // The descriptions as the module gave them, each queried into a zeroed record.
    const std::vector<PinProperties>& Pins() const { return m_pins; }
    int Revision() const;
    // Samples a block plus its offset may span.
    int32_t Capacity() const { return m_capacity; }
    uint32_t Clock() const { return m_clock; }

    int32_t Request(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
    void Open();
    void Close();

    // Input changes from sample `clock` on, delivered as status events with the block that
    // contains the clock. SetValue and SetStream apply to described float inputs; SetChoice
    // sends PIN_ONE_SHOT with `entry` as the value word to any pin index.
    void SetValue(int32_t pin, float value, uint32_t clock);
    void SetStream(int32_t pin, Signal signal, uint32_t clock);
    void SetChoice(int32_t pin, int32_t entry, uint32_t clock);

    // One process call of `frames` samples written at `offset` in every buffer, after the input
    // changes that fall in it; frames + offset must not exceed Capacity().
    void RunBlock(int32_t frames, int32_t offset = 0);

    // Every sample each described float output produced since the first block, held samples of
    // skipped blocks included.
    const std::map<int32_t, std::vector<float>>& History() const { return m_history; }
    const std::vector<OutputFault>& Faults() const { return m_faults; }
    const std::vector<ModuleRequest>& Requests() const { return m_requests; }
    int64_t BlocksSkipped() const { return m_blocks_skipped; }
    // The clocks from which the module slept: the end of each block in which it asked to.
    const std::vector<uint32_t>& SleepStarts() const { return m_sleep_starts; }

private:
    struct Source {
        float value = 0.0f;
        Signal signal; // set for a stream
    };
    struct Change {
        uint32_t clock = 0;
        int32_t pin = 0;
        int32_t status = PIN_STATIC;
        int32_t value = 0;
    };

    static intptr_t QX_CALL Callback(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                     int32_t value, void* ptr, float opt);
    intptr_t Answer(int32_t opcode, int32_t index, int32_t value, void* ptr);
    void ReadPins();
    float* Buffer(int32_t pin);
    bool IsFloat(int32_t pin, PinDirection direction) const;
    void Queue(const Change& change);
    void ScheduleInput(int32_t pin, uint32_t clock, Source source);
    void FillInputs(uint32_t start, int32_t frames, int32_t offset);
    void CheckOutputs(uint32_t start, int32_t frames, int32_t offset);
    void HoldOutputs(int32_t frames);

    SessionOptions m_options;
    ModuleDescriptor* m_descriptor = nullptr;
    std::vector<PinProperties> m_pins;
    int32_t m_host_pin_count = 0;
    int32_t m_capacity = 0;
    uint32_t m_clock = 0;
    uint32_t m_buffer_clock = 0; // HOST_BUFFER_CLOCK: the clock of element 0 of every buffer
    bool m_asleep = false;
    int64_t m_blocks_skipped = 0;
    std::map<int32_t, std::vector<float>> m_buffers;                      // by pin index
    std::map<int32_t, std::vector<std::pair<uint32_t, Source>>> m_inputs; // by clock, per pin
    std::vector<Change> m_pending;                                        // by clock
    std::map<int32_t, std::vector<float>> m_history;
    std::vector<OutputFault> m_faults;
    std::vector<ModuleRequest> m_requests;
    std::vector<uint32_t> m_sleep_starts;
};

} // namespace qxvalidate
