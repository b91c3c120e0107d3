// A test host for plug-in modules: loads a plug-in file, creates instances through its `main`,
// answers their host requests, drives their inputs and runs their blocks the way a modular host
// does, and records what the modules tell the host.
#pragma once

#include "QXInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qxhost {

// A plug-in that cannot be loaded or instantiated: missing file, not a plug-in, no `main`,
// `main` answering null. The message is one line that names the file.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A plug-in library loaded from its file; unloaded when destroyed. Instances must be destroyed
// before their library.
class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path); // throws HostError
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& Path() const { return m_path; }
    ModuleEntryProc Entry() const { return m_entry; }

private:
    std::string m_path;
    void* m_handle = nullptr;
    ModuleEntryProc m_entry = nullptr;
};

// One pin as the module describes it (DISPATCH_GET_PIN_PROPERTIES).
struct PinInfo {
    int32_t index = 0;
    std::string name;
    PinDirection direction = DIR_IN;
    PinDatatype datatype = DT_FLOAT;
    std::optional<std::string> default_text;  // absent when the module left it null
    std::optional<std::string> list_or_range; // absent when the module left it null
    int32_t flags = 0;
    void* variable_address = nullptr;
};

// The module as it describes itself.
struct ModuleInfo {
    uint32_t magic = 0;
    int32_t interface_version = 0; // answer to DISPATCH_GET_INTERFACE_VERSION
    int revision = 0;              // 1 or 2 from the magic; 0 when the magic is unknown
    std::string name;
    std::string identifier;
    std::string about_text;
    std::vector<PinInfo> pins; // consecutive indices from 0 for which the module answered 1
};

// One request the module sent through the host callback, with the host's clock at the time
// (the start of the block being processed, or of the next one between blocks).
struct HostRequest {
    int32_t opcode = 0;
    int32_t index = 0;
    int32_t value = 0;
    intptr_t ptr = 0;
    float opt = 0.0f;
    uint32_t host_clock = 0;
};

// HOST_PIN_STATUS: pin `pin` has status `status` from sample clock `clock` on.
struct StatusMessage {
    int32_t pin = 0;
    int32_t status = 0;
    uint32_t clock = 0;
};

// An output sample the module left unwritten, or a sample written past the block's end. A block
// reports at most one of each kind per pin: the first such sample.
struct BufferFault {
    enum Kind { UNWRITTEN, OVERRUN };
    Kind kind = UNWRITTEN;
    int32_t pin = 0;
    uint32_t clock = 0; // sample clock of the faulty sample
};

struct InstanceOptions {
    float sample_rate = 44100.0f;
    int32_t block_size = 1024;
    std::optional<int32_t> host_pin_count; // HOST_PIN_COUNT; default: the described pins
    bool check_buffers = true;             // sentinel before each block, guards after it
};

// Fills `count` samples of a streamed input from sample clock `clock` on.
using Signal = std::function<void(uint32_t clock, float* samples, int32_t count)>;

// One module instance. Construction calls `main`, reads the module and pin properties,
// allocates a buffer per DT_FLOAT pin and writes its address into the pin's variable, and sets
// the sample rate and block size; it does not open the module.
class Instance {
public:
    Instance(PluginLibrary& library, const InstanceOptions& options = {}); // throws HostError
    ~Instance(); // closes the module if Close has not
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const ModuleInfo& Info() const { return m_info; }
    ModuleDescriptor* Descriptor() const { return m_descriptor; }
    const InstanceOptions& Options() const { return m_options; }

    void Open();  // DISPATCH_OPEN
    void Close(); // DISPATCH_CLOSE; the instance is gone afterwards, only its records remain

    // Input changes at sample clock `clock` (not before Clock()), delivered with the block
    // that contains it:
    // - a float pin takes a static value: its buffer holds `value` from that sample on and a
    //   PIN_STATIC status event is queued there;
    // - a float pin streams: PIN_STREAMING is queued there, and `signal` fills its buffer
    //   every block from that sample on;
    // - a list pin (DT_ENUM) takes entry `entry`: a PIN_ONE_SHOT event carrying the index.
    // Float inputs hold 0.0 until their first change. Each throws std::invalid_argument for a
    // clock before Clock(); SetValue and SetStream for a pin that is not a float input the host
    // feeds (std::logic_error for a patched one); SetChoice for a pin outside 0 up to the larger
    // of the host pin count and the number of described pins.
    void SetValue(int32_t pin, float value, uint32_t clock);
    void SetStream(int32_t pin, Signal signal, uint32_t clock);
    void SetChoice(int32_t pin, int32_t entry, uint32_t clock);

    // Runs one host block of `frames` samples (default: the block size) from Clock() on:
    // delivers the input changes that fall in it, calls the process entry unless the module
    // sleeps, checks the output buffers and advances the clock. A sleeping module is woken
    // (DISPATCH_RESUME) by the first block that carries one of its input changes; a skipped
    // block's outputs hold the module's last output samples.
    void RunBlock(std::optional<int32_t> frames = std::nullopt);

    uint32_t Clock() const { return m_clock; } // the host's sample clock: next block's start

    // The current block's buffer of a DT_FLOAT pin, indexed from the block's first sample;
    // std::invalid_argument for a pin without one.
    const float* Buffer(int32_t pin) const;

    // What the module told the host, in order.
    const std::vector<HostRequest>& Requests() const { return m_requests; }
    std::vector<StatusMessage> StatusMessages() const;
    int32_t SleepRequests() const;
    bool Asleep() const { return m_asleep; }
    int64_t BlocksProcessed() const { return m_blocks_processed; }
    int64_t BlocksSkipped() const { return m_blocks_skipped; }
    const std::vector<BufferFault>& Faults() const { return m_faults; }

    // Raw access, for tests that speak to the module directly.
    int32_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                     float opt = 0.0f);

    // Connects output `out_pin` of `source` to input `in_pin` of this instance: this input's
    // variable points at the source's output buffer, and every status the source transmits on
    // that output arrives here as a status event at the same clock. The source must run its
    // blocks before this instance (Patch keeps that order). HOST_PIN_QUERY answers 1 for a
    // patched pin. A pin without a module variable (revision 2) can only be patched before Open.
    void ConnectInput(int32_t in_pin, Instance& source, int32_t out_pin);

private:
    struct Implementation;
    void ReadProperties();
    void RequireModule() const;
    void RequireNotBefore(uint32_t clock) const;

    std::unique_ptr<Implementation> m_impl;
    ModuleInfo m_info;
    ModuleDescriptor* m_descriptor = nullptr;
    InstanceOptions m_options;
    uint32_t m_clock = 0;
    bool m_opened = false;
    bool m_asleep = false;
    int64_t m_blocks_processed = 0;
    int64_t m_blocks_skipped = 0;
    std::vector<HostRequest> m_requests;
    std::vector<BufferFault> m_faults;
};

// Instances connected output -> input, run block by block in the order they were added; a
// connection must go from an earlier instance to a later one.
class Patch {
public:
    Instance& Add(PluginLibrary& library, const InstanceOptions& options = {});
    void Connect(Instance& source, int32_t out_pin, Instance& destination, int32_t in_pin);
    void Open();                                                 // every instance, in order
    void RunBlock(std::optional<int32_t> frames = std::nullopt); // every instance, in order
    const std::vector<std::unique_ptr<Instance>>& Instances() const { return m_instances; }

private:
    std::vector<std::unique_ptr<Instance>> m_instances;
};

} // namespace qxhost
