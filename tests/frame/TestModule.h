// A module that drives the frame the way a plug-in does and records what the frame makes of it.
//
// It describes a configurable list of pins, each backed by a 16-byte variable filled with
// UNTOUCHED so that a test sees exactly which bytes the frame writes. Its process functions,
// notifications, event data and delayed calls append lines to one timeline, in the order the
// frame ran them, each with the sample clock at that moment.
#pragma once

#include "QXModule_base.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The library entry of the test executable, as QX_MODULE_ENTRY defines it for a plug-in.
extern "C" ModuleDescriptor* QX_CALL QXModuleEntry(HostCallback hostCallback);

// How the test module describes one pin.
struct PinDescription {
    PinDatatype datatype;
    int32_t flags = 0;        // written into the record only when not 0, as a plug-in does
    bool has_variable = true; // false: described without a module variable
};

// The record a GetPinProperties call found on entry.
struct PropertyQuery {
    int32_t index;
    PinProperties on_entry;
};

// Timeline lines.
std::string Processed(char function, int32_t bufferOffset, int32_t sampleFrames, uint32_t clock);
std::string PinChanged(int32_t pin, int32_t status, int32_t value, uint32_t clock);
std::string DataReceived(uint32_t time_stamp, int32_t int1, int16_t value, uint32_t clock);
std::string Called(int32_t user_data, uint32_t clock); // a delayed call; user_data 0 in revision 2

class TestModule : public QXModule_base {
public:
    static constexpr int32_t MAX_PINS = 16;
    static constexpr int32_t VARIABLE_SIZE = 16;
    static constexpr uint8_t UNTOUCHED = 0xA5;

    explicit TestModule(HostCallback hostCallback);
    ~TestModule() override;

    static TestModule& Of(ModuleDescriptor* descriptor);

    void DescribePins(std::vector<PinDescription> pins);
    // What HandleRequest4, HandleRequest5 and GetModuleProperties answer (0: false).
    void SetBooleanAnswer(int32_t answer) { m_boolean_answer = answer; }
    // Close and the destructor append "Close" and "destroyed" here.
    void SetLifeLog(std::vector<std::string>* log) { m_life_log = log; }
    // Run inside OnPinStatusChanged and inside every process function call, after logging.
    void OnPinChanged(std::function<void(QXPin&)> hook) { m_on_pin_changed = std::move(hook); }
    void OnProcess(std::function<void(int32_t, int32_t)> hook) { m_on_process = std::move(hook); }

    // Process functions; A is selected at construction.
    void ProcessA(int32_t bufferOffset, int32_t sampleFrames);
    void ProcessB(int32_t bufferOffset, int32_t sampleFrames);
    virtual void ProcessVirtual(int32_t bufferOffset, int32_t sampleFrames);

    uint8_t* Variable(int32_t pin) { return m_variables[pin].bytes; }
    // The host's part: stores a buffer address in a DT_FLOAT pin's variable.
    void SetBuffer(int32_t pin, float* buffer);

    std::vector<uint32_t> QueuedTimeStamps() const;

#if QX_INTERFACE_REVISION == 1
    // A delayed call the revision-1 way: a heap record that the frame calls and deletes.
    static DelayedCall* NewPlainCall(int32_t user_data);
    void QueuePlainCall(uint32_t time_stamp, DelayedCall* call);
    static void QX_CALL RecordPlainCall(int32_t user_data);
#else
    void QueueMethodCall(uint32_t time_stamp);
    void RecordMethodCall();
#endif

    const std::vector<std::string>& Timeline() const {
        return m_timeline;
    }
    // Virtual operations the dispatcher called, GetPinProperties excepted (see PropertyQueries).
    const std::vector<std::string>& Operations() const {
        return m_operations;
    }
    const std::vector<PropertyQuery>& PropertyQueries() const {
        return m_property_queries;
    }
    void* LastRequestPointer() const {
        return m_last_request_ptr;
    }
    void ClearLogs();

    void Open() override;
    void Close() override;
    void SetSampleRate(float sampleRate) override;
    void SetBlockSize(int32_t blockSize) override;
    void Resume() override;
    void OnPinStatusChanged(QXPin* pin) override;
    void OnEventData(uint32_t time_stamp, int32_t int1, int16_t value) override;
    bool GetModuleProperties(ModuleProperties* properties) override;
    bool GetPinProperties(int32_t index, PinProperties* properties) override;
    bool HandleRequest4(void* ptr) override;
    bool HandleRequest5(void* ptr) override;

private:
    struct PinVariable {
        alignas(8) uint8_t bytes[VARIABLE_SIZE];
    };

    void LogProcess(char function, int32_t bufferOffset, int32_t sampleFrames);
    int32_t VariableValue(int32_t pin) const;

    std::vector<PinDescription> m_pin_descriptions;
    std::array<PinVariable, MAX_PINS> m_variables;
    int32_t m_boolean_answer = 0;
    std::vector<std::string>* m_life_log = nullptr;
    std::function<void(QXPin&)> m_on_pin_changed;
    std::function<void(int32_t, int32_t)> m_on_process;
    std::vector<std::string> m_timeline;
    std::vector<std::string> m_operations;
    std::vector<PropertyQuery> m_property_queries;
    void* m_last_request_ptr = nullptr;
};

// A module class that overrides nothing: the frame's own defaults.
class BareModule : public QXModule_base {
public:
    using QXModule_base::QXModule_base;
};
