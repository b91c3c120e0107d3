// The host side of the module interface: loads a plug-in file, creates instances through its
// `main`, answers their host requests, drives their inputs and runs their blocks the way a
// modular host does, and records what the modules tell the host. qxhost's render, patch and
// play, the validator, the fuzz targets, the LV2 adapter in every bundle (qx_sdk/lv2) and the
// tests all drive modules through this one core; how closely it watches the module is an option
// (Checking), not another implementation. Everything but PluginLibrary is the library
// qx_host_core, which the LV2 bundles link; qx_host adds the file loader.
#pragma once

#include "QXInterface.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace qxcore {

// The host's limits, one value each for every use of the core.
// Pins: a module describing more than this many throws HostError at creation; a host pin count
// above it throws std::invalid_argument. A module answering for every index is not describing
// real pins, and a table this size already covers every module of the interface.
constexpr int32_t MAX_PINS = 256;
// Samples after every buffer's capacity: a module writing past its block hits these rather than
// other memory, and with checking on the write is reported.
constexpr int32_t GUARD_SAMPLES = 16;
// Buffer and request faults kept per instance (the first ones tell the story); all are counted.
constexpr size_t KEPT_FAULTS = 16;
// Records kept in all when InstanceOptions::kept_requests bounds them.
constexpr size_t KEPT_RECORDS = 64;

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
    PinProperties record = {}; // the record as the module filled it, queried into zeroes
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

// Which call of the host's a request came from: a dispatcher request (its DispatchOpcode, 0 and
// up), the process entry, `main`, or none of them.
enum ModuleCall : int32_t { CALL_OUTSIDE = -3, CALL_MAIN = -2, CALL_PROCESS = -1 };

// One request the module sent through the host callback, with the host's clock at the time
// (the start of the block being processed, or of the next one between blocks).
struct HostRequest {
    int32_t opcode = 0;
    int32_t index = 0;
    int32_t value = 0;
    intptr_t ptr = 0;
    float opt = 0.0f;
    uint32_t host_clock = 0;
    int32_t call = CALL_OUTSIDE; // ModuleCall or the DispatchOpcode being handled
};

// A request that breaks the interface's rules, found with checking on. It is answered anyway.
struct RequestFault {
    enum Kind {
        UNKNOWN_REQUEST,    // an opcode the module's revision does not have
        WRONG_CALL,         // sent from a call that never sends it (the Open request asks for the
                            // pin count, the process entry asks to sleep, `main` asks nothing)
        NONZERO_ARGUMENT,   // an argument the request does not name is not 0
        FOREIGN_DESCRIPTOR, // the descriptor passed is not the instance's own
    };
    Kind kind = UNKNOWN_REQUEST;
    HostRequest request;
};

// HOST_PIN_STATUS: pin `pin` has status `status` from sample clock `clock` on.
struct StatusMessage {
    int32_t pin = 0;
    int32_t status = 0;
    uint32_t clock = 0;
};

// An output sample the module left unwritten (once it is open), or a sample written outside the
// block (past its end, or before its bufferOffset). A block reports at most one of each kind per
// pin: the first such sample.
struct BufferFault {
    enum Kind { UNWRITTEN, OVERRUN };
    Kind kind = UNWRITTEN;
    int32_t pin = 0;
    uint32_t clock = 0; // sample clock of the faulty sample
    int32_t index = 0;  // its element in the host's buffer
};

// How closely the host watches the module. OFF costs nothing per block; FULL writes a sentinel
// over every output buffer before a block and scans it afterwards, and checks every request
// against the rules of RequestFault.
enum class Checking { OFF, FULL };

struct InstanceOptions {
    float sample_rate = 44100.0f;
    int32_t block_size = 1024;
    std::optional<int32_t> host_pin_count; // HOST_PIN_COUNT; default: the described pins
    Checking checking = Checking::FULL;
    // Samples a block and its bufferOffset may span together; 0: the block size.
    int32_t buffer_capacity = 0;
    // True: a module that asked to sleep is skipped until an input change wakes it. False: it
    // is called every block regardless, as a validator needs.
    bool honour_sleep = true;
    uint32_t start_clock = 0; // the host's sample clock before the first block
    // Requests of each opcode recorded in full (RequestCount counts them all); the records
    // beyond are dropped, so that a long render's memory does not grow with the chatter. With a
    // bound, at most KEPT_RECORDS are kept in all, in room made before the first block, so that
    // recording never allocates on the block path.
    size_t kept_requests = std::numeric_limits<size_t>::max();
    // Input changes the queue holds without allocating, room made at construction: a host that
    // queues changes on its audio thread (SetValue, SetStream with a signal std::function keeps
    // in place, SetChoice, or a patched source's statuses) and never has more than this many
    // waiting allocates nothing there. 0 makes no room, so that patches of many instances keep
    // their small memory; the queue then grows as changes come.
    size_t change_room = 0;
};

// Fills `count` samples of a streamed input from sample clock `clock` on.
using Signal = std::function<void(uint32_t clock, float* samples, int32_t count)>;

// One module instance. Construction calls `main`, reads the module and pin properties,
// allocates a buffer per DT_FLOAT pin and writes its address into the pin's variable, and sets
// the sample rate and block size; it does not open the module.
//
// State: the Implementation (host/src/InstanceImpl.h) owns all of an instance's state and is
// the only code that writes it; the host callback reaches it during the module's calls. This
// class owns only the pointer to it: it checks arguments, forwards, and reads the records.
class Instance {
public:
    Instance(PluginLibrary& library, const InstanceOptions& options = {}); // throws HostError
    // A module linked into the program; `origin` names it in messages.
    Instance(ModuleEntryProc entry, const std::string& origin,
             const InstanceOptions& options = {}); // throws HostError
    ~Instance();                                   // closes the module if Close has not
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const ModuleInfo& Info() const;
    ModuleDescriptor* Descriptor() const;
    const InstanceOptions& Options() const;
    int32_t Capacity() const; // samples a block and its bufferOffset may span together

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

    // Runs one host block of `frames` samples (default: the block size) from Clock() on,
    // written at element `offset` of every buffer: delivers the input changes that fall in it,
    // calls the process entry unless the module sleeps, checks the output buffers and advances
    // the clock. A sleeping module is woken (DISPATCH_RESUME) by the first block that carries
    // one of its input changes; a skipped block's outputs hold the module's last output
    // samples; a DISPATCH_RESUME sent through Dispatch wakes it too. A block of 0 samples does
    // nothing. Throws std::invalid_argument when the block does not fit the capacity.
    void RunBlock(std::optional<int32_t> frames = std::nullopt, int32_t offset = 0);

    uint32_t Clock() const; // the host's sample clock: next block's start

    // The buffer of a DT_FLOAT pin (the source's for a patched input), element 0 at the current
    // block's first sample when it ran at offset 0; std::invalid_argument for a pin without one.
    const float* Buffer(int32_t pin) const;

    // What the module told the host, in order (the first `kept_requests` of each opcode).
    const std::vector<HostRequest>& Requests() const;
    int64_t RequestCount(int32_t opcode) const; // all requests with this opcode
    std::vector<StatusMessage> StatusMessages() const;
    int64_t SleepRequests() const;
    bool Asleep() const;
    int64_t BlocksProcessed() const;
    int64_t BlocksSkipped() const;
    const std::vector<BufferFault>& Faults() const;         // the first KEPT_FAULTS
    int64_t FaultCount() const;                             // all buffer faults
    int64_t FaultCount(BufferFault::Kind kind) const;       // all of one kind
    const std::vector<RequestFault>& RequestFaults() const; // the first KEPT_FAULTS
    int64_t RequestFaultCount() const;                      // all request faults

    // Raw access, for tests that speak to the module directly.
    int32_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                     float opt = 0.0f);
    // The process entry, called as given (any offset and length, the module asleep or not),
    // with no input change delivered and the clock left alone: for hosts that test the frame's
    // own tolerance. With checking on, the outputs are checked as for a block (every sample of
    // an empty or negative one lies outside it).
    void ProcessRaw(int32_t offset, int32_t frames);
    // The buffer of a float input the host feeds itself (not patched), for a host that writes
    // any samples it likes into it; null for any other pin.
    float* HostFedBuffer(int32_t pin);

    // Connects output `out_pin` of `source` to input `in_pin` of this instance: this input's
    // variable points at the source's output buffer, and every status the source transmits on
    // that output arrives here as a status event at the same clock, unless it changes nothing
    // the input sees (the same status again, with the same value for a static one). The source
    // must run its blocks before this instance (Patch keeps that order). HOST_PIN_QUERY answers
    // 1 for a patched pin. A pin without a module variable (revision 2) can only be patched
    // before Open.
    void ConnectInput(int32_t in_pin, Instance& source, int32_t out_pin);

    struct Implementation;

private:
    friend class Patch;

    void RequireModule() const;
    void RequireNotBefore(uint32_t clock) const;

    std::unique_ptr<Implementation> m_impl;
};

// Instances connected output -> input, run block by block in the order they were added; a
// connection must go from an earlier instance to a later one.
class Patch {
public:
    Instance& Add(PluginLibrary& library, const InstanceOptions& options = {});
    void Connect(Instance& source, int32_t out_pin, Instance& destination, int32_t in_pin);
    void Open(); // every instance, in order
    // Every instance, in order; each one's buffer faults are recorded when it returns.
    void RunBlock(std::optional<int32_t> frames = std::nullopt);
    const std::vector<std::unique_ptr<Instance>>& Instances() const { return m_instances; }

private:
    std::vector<std::unique_ptr<Instance>> m_instances;
    std::vector<Instance::Implementation*> m_run;            // m_instances' states, in order
    std::unordered_map<const Instance*, size_t> m_positions; // place in m_instances
};

} // namespace qxcore
