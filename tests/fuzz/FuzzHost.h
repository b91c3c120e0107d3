// A host that turns fuzzer bytes into one module session: requests with any code and arguments,
// events of every type, pin index and time stamp, blocks of every length including 0 and
// negative ones, any buffer contents (NaN, infinities, denormals) and any host pin count.
//
// The host core (qxcore::Instance, checking on) answers the module's requests and owns the
// buffers; this harness decides what happens next. It stays a consistent host, so that whatever
// breaks is the module's fault: the records it hands over are valid or null, its buffers hold
// the largest block it plays, HOST_BUFFER_CLOCK places the module's clock inside them, and it
// calls a sleeping module only after resuming it. On the way it checks what the frame promises
// every host, and the core's findings, and aborts on a broken promise.
#pragma once

#include "QXModule_base.h"
#include "qxcore/Host.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>

// The plug-in entry of the module linked into the harness (QX_MODULE_ENTRY).
extern "C" ModuleDescriptor* QX_CALL QXModuleEntry(HostCallback hostCallback);

// The longest block the host plays; every buffer holds this many samples.
constexpr int32_t FUZZ_MAX_BLOCK = 512;
// Requests, events and blocks per session: enough to reach every state, short enough to be fast.
constexpr int32_t FUZZ_MAX_STEPS = 400;

// Extra checks a harness makes around each block, for a module that can report on itself.
class BlockObserver {
public:
    virtual ~BlockObserver() = default;
    virtual void BeforeBlock(uint32_t clock, int32_t bufferOffset, int32_t sampleFrames) = 0;
    virtual void AfterBlock() = 0;
};

class FuzzHost {
public:
    FuzzHost(FuzzedDataProvider& data, BlockObserver* observer);
    FuzzHost(const FuzzHost&) = delete;
    FuzzHost& operator=(const FuzzHost&) = delete;

    // Creates the module, plays the session the bytes describe and closes the module.
    void Run();

private:
    int32_t Request(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
    void CheckDescriptor() const;

    void AnyRequest();
    void AnyEvent();
    void AnyBlock();
    void SleepAndResume();
    void Open();
    void Resume();
    void Close();

    void FillInputs(int32_t bufferOffset, int32_t sampleFrames);
    void CheckFindings() const;
    float AnyFloat();

    FuzzedDataProvider& m_data;
    BlockObserver* m_observer;
    std::unique_ptr<qxcore::Instance> m_instance;
    QXModule_base* m_module = nullptr;
    int m_revision = 0;
    uint32_t m_module_clock = 0; // where the module's clock must stand
    int32_t m_pins = 0;          // pins the host has: described or reported, the larger
    int32_t m_described = 0;
};
