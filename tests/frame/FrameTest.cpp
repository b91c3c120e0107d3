/*
 * Each test starts with one module made through the library entry; every module made through
 * CreateModule is remembered, and the destructor closes those still remembered. OpenWith sets the
 * pin descriptions and host answers, opens the main module, then clears the module's logs and
 * moves the host requests made during Open into m_open_requests, so later checks see only what
 * follows.
 */
#include "FrameTest.h"

#include "TrackingAllocator.h"

#include <algorithm>

FrameTest::FrameTest() {
    m_descriptor = CreateModule();
}

FrameTest::~FrameTest() {
    tracking_allocator::Reset();
    for (ModuleDescriptor* descriptor : m_modules) {
        RequestTo(descriptor, DISPATCH_CLOSE);
    }
}

ModuleDescriptor* FrameTest::CreateModule() {
    ModuleDescriptor* descriptor = QXModuleEntry(&RecordingHost::Callback);
    if (descriptor) {
        m_modules.push_back(descriptor);
    } else {
        ADD_FAILURE() << "the library entry created no module";
    }
    return descriptor;
}

// Removes every entry equal to the descriptor, so the destructor does not close it a second time.
void FrameTest::Forget(ModuleDescriptor* descriptor) {
    m_modules.erase(std::remove(m_modules.begin(), m_modules.end(), descriptor), m_modules.end());
}

void FrameTest::OpenWith(std::vector<PinDescription> pins, int32_t host_pin_count, uint32_t clock) {
    Module().DescribePins(std::move(pins));
    m_host.SetAnswer(HOST_SAMPLE_CLOCK, clock);
    m_host.SetAnswer(HOST_PIN_COUNT, host_pin_count);
    Request(DISPATCH_OPEN);
    Module().ClearLogs();
    m_open_requests = m_host.Requests();
    m_host.ClearRequests();
}

void FrameTest::QueueEvent(uint32_t time_stamp, int32_t event_type, int32_t int1, int32_t int2,
                           intptr_t ptr) {
    QxEvent event{time_stamp, static_cast<EventType>(event_type), int1,
                  int2,       reinterpret_cast<void*>(ptr),       nullptr};
    Request(DISPATCH_ADD_EVENT, 0, 0, &event);
}

std::vector<PinDescription> FrameTest::IntPins(int count) {
    return std::vector<PinDescription>(static_cast<size_t>(count), PinDescription{DT_INT});
}
