/*
 * The recording test module, which QX_MODULE_ENTRY makes the module the executable's entry
 * creates. Each overridden entry point appends to the timeline or the operations log, then either
 * forwards to QXModule_base or answers from test-set values. Timeline lines are built by the
 * formatting helpers that tests also call for expected values, so both sides match only if they
 * format identically. Pin variables start filled with UNTOUCHED, and VariableValue reads them back
 * in the width of each pin's datatype for notification lines.
 */
#include "TestModule.h"

#include "QXModuleEntry.h"

#include <gtest/gtest.h>

#include <cstring>

QX_MODULE_ENTRY(TestModule)

namespace {
const char PIN_NAME[] = "Test pin";
#if QX_INTERFACE_REVISION == 1
// A plain delayed call knows only its user value: it reports to the module that queued it last.
TestModule* g_plain_call_target = nullptr;
#endif
} // namespace

std::string Processed(char function, int32_t bufferOffset, int32_t sampleFrames, uint32_t clock) {
    // Example: Processed('A', 3, 5, 100) gives "A 3+5 @100".
    return std::string(1, function) + " " + std::to_string(bufferOffset) + "+" +
           std::to_string(sampleFrames) + " @" + std::to_string(clock);
}

std::string PinChanged(int32_t pin, int32_t status, int32_t value, uint32_t clock) {
    return "pin " + std::to_string(pin) + " status " + std::to_string(status) + " value " +
           std::to_string(value) + " @" + std::to_string(clock);
}

std::string DataReceived(uint32_t time_stamp, int32_t int1, int16_t value, uint32_t clock) {
    return "data " + std::to_string(time_stamp) + " " + std::to_string(int1) + " " +
           std::to_string(value) + " @" + std::to_string(clock);
}

std::string Called(int32_t user_data, uint32_t clock) {
    return "call " + std::to_string(user_data) + " @" + std::to_string(clock);
}

TestModule::TestModule(HostCallback hostCallback) : QXModule_base(hostCallback) {
    // Fills all MAX_PINS variables, not only the described ones.
    for (PinVariable& variable : m_variables) {
        std::memset(variable.bytes, UNTOUCHED, sizeof variable.bytes);
    }
    SetProcessFunction(&TestModule::ProcessA);
#if QX_INTERFACE_REVISION == 1
    // In revision 1, the newest module becomes the target of plain delayed calls.
    g_plain_call_target = this;
#endif
}

TestModule::~TestModule() {
#if QX_INTERFACE_REVISION == 1
    // Cleared only if no newer module has taken over as target.
    if (g_plain_call_target == this) {
        g_plain_call_target = nullptr;
    }
#endif
    if (m_life_log) {
        // Logged after Close logs "Close", so a test can check the frame closes before deleting.
        m_life_log->push_back("destroyed");
    }
}

TestModule& TestModule::Of(ModuleDescriptor* descriptor) {
    // The descriptor's object holds a QXModule_base pointer, so it is cast to the base first and
    // then down to TestModule. This is only valid for a descriptor created for a TestModule.
    return *static_cast<TestModule*>(static_cast<QXModule_base*>(descriptor->object));
}

void TestModule::DescribePins(std::vector<PinDescription> pins) {
    // On failure, ASSERT_LE returns from this void function, leaving the previous descriptions in
    // place.
    ASSERT_LE(pins.size(), static_cast<size_t>(MAX_PINS));
    m_pin_descriptions = std::move(pins);
}

void TestModule::ProcessA(int32_t bufferOffset, int32_t sampleFrames) {
    LogProcess('A', bufferOffset, sampleFrames);
}

void TestModule::ProcessB(int32_t bufferOffset, int32_t sampleFrames) {
    LogProcess('B', bufferOffset, sampleFrames);
}

void TestModule::ProcessVirtual(int32_t bufferOffset, int32_t sampleFrames) {
    LogProcess('V', bufferOffset, sampleFrames);
}

void TestModule::LogProcess(char function, int32_t bufferOffset, int32_t sampleFrames) {
    // A zero-frame call fails the test but is still logged.
    EXPECT_GT(sampleFrames, 0) << "process function called without samples";
    // The clock is read at call time, which is the block's clock advanced by the events already
    // handled.
    m_timeline.push_back(Processed(function, bufferOffset, sampleFrames, SampleClock()));
    if (m_on_process) {
        m_on_process(bufferOffset, sampleFrames);
    }
}

void TestModule::SetBuffer(int32_t pin, float* buffer) {
    // Stores the pointer's own bytes at the start of the variable, the way a host fills a float
    // pin's variable. The 16-byte, 8-aligned variable holds a pointer.
    std::memcpy(m_variables[pin].bytes, &buffer, sizeof buffer);
}

std::vector<uint32_t> TestModule::QueuedTimeStamps() const {
    std::vector<uint32_t> stamps;
    // Walks the pending event list from m_events along next, in queue order.
    for (const QxEvent* e = m_events; e; e = e->next) {
        stamps.push_back(e->time_stamp);
    }
    return stamps;
}

#if QX_INTERFACE_REVISION == 1
DelayedCall* TestModule::NewPlainCall(int32_t user_data) {
    return new DelayedCall{user_data, &TestModule::RecordPlainCall};
}

void TestModule::QueuePlainCall(uint32_t time_stamp, DelayedCall* call) {
    // Retargets plain calls to this module before it queues one.
    g_plain_call_target = this;
    const QxEvent event{time_stamp, EVENT_DELAYED_CALL, 0, 0, call, nullptr};
    AddEvent(&event);
}

void QX_CALL TestModule::RecordPlainCall(int32_t user_data) {
    // On failure, ASSERT_NE returns before the null target is dereferenced.
    ASSERT_NE(g_plain_call_target, nullptr);
    g_plain_call_target->m_timeline.push_back(
        Called(user_data, g_plain_call_target->SampleClock()));
}
#else
void TestModule::QueueMethodCall(uint32_t time_stamp) {
    // Revision 2 queues a member function with no user data, so its timeline line always carries
    // 0.
    AddDelayedCall(time_stamp, &TestModule::RecordMethodCall);
}

void TestModule::RecordMethodCall() {
    m_timeline.push_back(Called(0, SampleClock()));
}
#endif

void TestModule::ClearLogs() {
    m_timeline.clear();
    m_operations.clear();
    m_property_queries.clear();
}

void TestModule::Open() {
    // The base Open runs before the log entry is added; Close and the destructor do not call the
    // base.
    QXModule_base::Open();
    m_operations.push_back("Open");
}

void TestModule::Close() {
    m_operations.push_back("Close");
    if (m_life_log) {
        m_life_log->push_back("Close");
    }
}

void TestModule::SetSampleRate(float sampleRate) {
    m_operations.push_back("SetSampleRate");
    QXModule_base::SetSampleRate(sampleRate);
}

void TestModule::SetBlockSize(int32_t blockSize) {
    m_operations.push_back("SetBlockSize");
    QXModule_base::SetBlockSize(blockSize);
}

void TestModule::Resume() {
    m_operations.push_back("Resume");
    QXModule_base::Resume();
}

void TestModule::OnPinStatusChanged(QXPin* pin) {
    // The pin must point back to the module being notified.
    EXPECT_EQ(pin->GetModule(), this);
    m_timeline.push_back(
        PinChanged(pin->PinIndex(), pin->Status(), VariableValue(pin->PinIndex()), SampleClock()));
    if (m_on_pin_changed) {
        m_on_pin_changed(*pin);
    }
}

void TestModule::OnEventData(uint32_t time_stamp, int32_t int1, int16_t value) {
    m_timeline.push_back(DataReceived(time_stamp, int1, value, SampleClock()));
}

bool TestModule::GetModuleProperties(ModuleProperties* properties) {
    m_operations.push_back("GetModuleProperties");
    // The pointer is kept so a test can compare it with what the host passed; the strings are
    // filled only when the boolean answer is non-zero.
    m_last_request_ptr = properties;
    if (m_boolean_answer) {
        properties->name = "Test";
        properties->identifier = "Frame test module";
        properties->about_text = "Drives the frame\nRecords what it does";
    }
    return m_boolean_answer;
}

bool TestModule::GetPinProperties(int32_t index, PinProperties* properties) {
    // Copies the record as found on entry, before any write and even for an out-of-range index.
    m_property_queries.push_back(PropertyQuery{index, *properties});
    if (index < 0 || index >= static_cast<int32_t>(m_pin_descriptions.size())) {
        return false;
    }
    const PinDescription& description = m_pin_descriptions[static_cast<size_t>(index)];
    // A pin without a variable is described with a null variable. Every pin is DIR_IN and carries
    // the same name.
    return DescribePin(properties, description.has_variable ? Variable(index) : nullptr, DIR_IN,
                       description.datatype, PIN_NAME, nullptr, nullptr, description.flags);
}

bool TestModule::HandleRequest4(void* ptr) {
    m_operations.push_back("HandleRequest4");
    m_last_request_ptr = ptr;
    return m_boolean_answer;
}

bool TestModule::HandleRequest5(void* ptr) {
    m_operations.push_back("HandleRequest5");
    m_last_request_ptr = ptr;
    return m_boolean_answer;
}

// The value of a pin's module variable in the width of its datatype; 0 for a pin without one.
int32_t TestModule::VariableValue(int32_t pin) const {
    if (pin < 0 || pin >= static_cast<int32_t>(m_pin_descriptions.size()) ||
        !m_pin_descriptions[static_cast<size_t>(pin)].has_variable) {
        return 0;
    }
    const uint8_t* bytes = m_variables[static_cast<size_t>(pin)].bytes;
    switch (m_pin_descriptions[static_cast<size_t>(pin)].datatype) {
    case DT_ENUM: {
        int16_t value;
        std::memcpy(&value, bytes, sizeof value);
        // Sign-extended from 16 bits: bytes FE FF read back as -2.
        return value;
    }
    case DT_BOOL:
        // The single stored byte, which the frame sets to 0 or 1.
        return bytes[0];
    case DT_INT: {
        int32_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    default:
        // Float, host-value and unknown datatypes notify as 0, matching the write cases that
        // expect 0.
        return 0;
    }
}
