// The common fixture: a recording host and one test module created through the library entry,
// driven only through the descriptor's entries.
#pragma once

#include "RecordingHost.h"
#include "TestModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// The host's sample clock when a test opens its module.
constexpr uint32_t START_CLOCK = 1000;

class FrameTest : public ::testing::Test {
protected:
    FrameTest();
    ~FrameTest() override; // closes every module still open

    // Another module through the library entry, closed with the fixture.
    ModuleDescriptor* CreateModule();
    // Forgets a module the test closed itself.
    void Forget(ModuleDescriptor* descriptor);

    TestModule& Module() { return TestModule::Of(m_descriptor); }

    int32_t Request(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) {
        return RequestTo(m_descriptor, opcode, index, value, ptr, opt);
    }
    static int32_t RequestTo(ModuleDescriptor* descriptor, int32_t opcode, int32_t index = 0,
                             int32_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return descriptor->dispatcher(descriptor, opcode, index, value, ptr, opt);
    }
    void Process(int32_t bufferOffset, int32_t sampleFrames) {
        m_descriptor->process(m_descriptor, bufferOffset, sampleFrames);
    }

    // Describes the pins, opens the module with the host at `clock` reporting `host_pin_count`
    // pins, and clears the logs; the host requests Open sent move to m_open_requests.
    void OpenWith(std::vector<PinDescription> pins, int32_t host_pin_count,
                  uint32_t clock = START_CLOCK);

    // Request 7 with an event record of the host's.
    void QueueEvent(uint32_t time_stamp, int32_t event_type, int32_t int1, int32_t int2,
                    intptr_t ptr);
    void QueueStatus(uint32_t time_stamp, int32_t pin, int32_t status, int32_t value) {
        QueueEvent(time_stamp, EVENT_PIN_STATUS, status, value, pin);
    }

    static std::vector<PinDescription> IntPins(int count);

    RecordingHost m_host;
    ModuleDescriptor* m_descriptor = nullptr;
    std::vector<ReceivedRequest> m_open_requests;

private:
    std::vector<ModuleDescriptor*> m_modules;
};
