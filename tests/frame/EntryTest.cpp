// The library entry, the descriptor it returns and the way to the host.
#include "FrameTest.h"

#include <cstring>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Copies the descriptor's whole object representation, padding included, so two byte vectors
// compare equal only if every byte matches, not just the named fields.
std::vector<uint8_t> BytesOf(const ModuleDescriptor& descriptor) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&descriptor);
    return std::vector<uint8_t>(bytes, bytes + sizeof descriptor);
}

#if QX_INTERFACE_REVISION == 1
// The magic word the descriptor must carry differs between the two interface revisions; both
// values are taken as given.
constexpr uint32_t EXPECTED_MAGIC = 0x73294608u;
#else
constexpr uint32_t EXPECTED_MAGIC = 0x20E2E857u;
#endif

class EntryTest : public FrameTest {};

TEST_F(EntryTest, DescriptorHoldsItsFieldsAndZeroEverywhereElse) {
    ModuleDescriptor expected;
    // Zeroing the whole object first, padding included, means the byte comparison below fails on
    // any nonzero byte outside the five fields set here.
    std::memset(&expected, 0, sizeof expected);
    expected.magic = EXPECTED_MAGIC;
    expected.dispatcher = &QXModule_base::DispatcherEntry;
    expected.object = static_cast<QXModule_base*>(&Module());
    expected.fixed_one = 1;
    expected.process = &QXModule_base::ProcessEntry;

    EXPECT_EQ(m_descriptor, Module().Descriptor());
    EXPECT_THAT(BytesOf(*m_descriptor), ElementsAreArray(BytesOf(expected)));
}

#if defined(__i386__) || defined(_M_IX86)
// On the real boundary the host reads words at fixed byte offsets.
TEST_F(EntryTest, DescriptorWordsSitAtTheHostsOffsets) {
    ASSERT_EQ(sizeof(ModuleDescriptor), 108u);
    const std::vector<uint8_t> bytes = BytesOf(*m_descriptor);
    auto word = [&bytes](size_t offset) {
        uint32_t value;
        std::memcpy(&value, &bytes[offset], sizeof value);
        return value;
    };
    EXPECT_EQ(word(0x00), EXPECTED_MAGIC);
    EXPECT_EQ(word(0x04), reinterpret_cast<uintptr_t>(&QXModule_base::DispatcherEntry));
    EXPECT_EQ(word(0x20), reinterpret_cast<uintptr_t>(static_cast<QXModule_base*>(&Module())));
    EXPECT_EQ(word(0x28), 1u);
    EXPECT_EQ(word(0x2C), reinterpret_cast<uintptr_t>(&QXModule_base::ProcessEntry));
}
#endif

TEST_F(EntryTest, DescriptorNeverChangesAfterConstruction) {
    // Snapshot right after creation; the calls below reach open, rate, block size, event queueing,
    // process and resume, and none may alter a byte.
    const std::vector<uint8_t> created = BytesOf(*m_descriptor);
    OpenWith(IntPins(2), 2);
    Request(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
    Request(DISPATCH_BLOCK_SIZE, 0, 32);
    QueueStatus(START_CLOCK + 3, 1, PIN_STREAMING, 4);
    Process(0, 64);
    Request(DISPATCH_RESUME);
    EXPECT_EQ(BytesOf(*m_descriptor), created);
}

TEST_F(EntryTest, TwoInstancesAreIndependent) {
    ModuleDescriptor* other = CreateModule();
    TestModule& second = TestModule::Of(other);
    ASSERT_NE(other, m_descriptor);
    EXPECT_NE(other->object, m_descriptor->object);

    second.DescribePins(IntPins(2));
    // The fixture's module is never opened, so these answers reach only the second one and the
    // first keeps its defaults.
    m_host.SetAnswer(HOST_SAMPLE_CLOCK, 500);
    m_host.SetAnswer(HOST_PIN_COUNT, 2);
    RequestTo(other, DISPATCH_OPEN);
    RequestTo(other, DISPATCH_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
    RequestTo(other, DISPATCH_BLOCK_SIZE, 64);
    // Status event for pin index 1, carried in the pointer field, stamped at 510: two samples past
    // the end of the 8-frame block processed below.
    QxEvent event{510, EVENT_PIN_STATUS, PIN_STATIC, 9, reinterpret_cast<void*>(1), nullptr};
    RequestTo(other, DISPATCH_ADD_EVENT, 0, 0, &event);
    other->process(other, 0, 8);

    for (const ReceivedRequest& request : m_host.Requests()) {
        EXPECT_EQ(request.descriptor, other) << request;
    }
    // Open set the clock to 500 and 8 frames move it to 508; the event at 510 is still queued, so
    // the list is not empty.
    EXPECT_EQ(second.SampleClock(), 508u);
    EXPECT_EQ(RequestTo(other, DISPATCH_EVENT_LIST_EMPTY), 0);
    EXPECT_EQ(second.SampleRate(), 48000.0f);

    // The fixture's module was never opened or fed, so it still reads clock 0, no pins, a
    // non-empty answer of 1, 44100 and 1024.
    EXPECT_EQ(Module().SampleClock(), 0u);
    EXPECT_EQ(Module().PinCount(), 0);
    EXPECT_EQ(Request(DISPATCH_EVENT_LIST_EMPTY), 1);
    EXPECT_EQ(Module().SampleRate(), 44100.0f);
    EXPECT_EQ(Module().BlockSize(), 1024);
    EXPECT_THAT(Module().Timeline(), IsEmpty());
}

TEST_F(EntryTest, CallHostPassesItsDescriptorAndArgumentsAndReturnsTheAnswer) {
    int marker = 0;
    // Answering with the marker's address checks that a full pointer-wide value comes back
    // unchanged through the host callback.
    const intptr_t address = reinterpret_cast<intptr_t>(&marker);
    m_host.SetAnswer(HOST_PIN_OUTPUT, address);
    EXPECT_EQ(Module().CallHost(HOST_PIN_OUTPUT, 3, -4, &marker, 2.5f), address);
    EXPECT_THAT(m_host.Requests(),
                ElementsAre(ReceivedRequest{m_descriptor, HOST_PIN_OUTPUT, 3, -4, &marker, 2.5f}));
}

TEST_F(EntryTest, NullCallbackAnswersZeroAndOpenCarriesOnWithZeros) {
    // Called directly rather than through CreateModule, so the fixture will not close this module;
    // the test closes it itself below.
    ModuleDescriptor* descriptor = QXModuleEntry(nullptr);
    ASSERT_NE(descriptor, nullptr);
    TestModule& module = TestModule::Of(descriptor);
    int marker = 0;
    // With no callback, every opcode tried answers zero instead of reaching the recording host.
    for (int32_t opcode : {0, 1, 2, 3, 4, 7, 8, 10, 14}) {
        EXPECT_EQ(module.CallHost(opcode, 1, 2, &marker, 3.0f), 0) << "opcode " << opcode;
    }

    module.DescribePins(IntPins(3));
    // Processing before Open still advances the clock, here from 0 to 64, so the reset to 0 by
    // Open below is visible.
    descriptor->process(descriptor, 0, 64);
    ASSERT_EQ(module.SampleClock(), 64u);
    RequestTo(descriptor, DISPATCH_OPEN);
    EXPECT_EQ(module.SampleClock(), 0u);
#if QX_INTERFACE_REVISION == 1
    EXPECT_EQ(module.PinCount(), 3); // the described pins, since the host count reads 0
#else
    EXPECT_EQ(module.PinCount(), 0); // exactly the host count, which reads 0
#endif
    EXPECT_EQ(RequestTo(descriptor, DISPATCH_CLOSE), 1);
    EXPECT_THAT(m_host.Requests(), IsEmpty());
}

TEST_F(EntryTest, EveryCallOfTheEntryCreatesAFreshModule) {
    // The first module is changed and advanced so the fresh one can be seen not to share that
    // state.
    Request(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, 22050.0f);
    Process(0, 100);
    TestModule& fresh = TestModule::Of(CreateModule());
    EXPECT_NE(&fresh, &Module());
    EXPECT_EQ(fresh.SampleRate(), 44100.0f);
    EXPECT_EQ(fresh.BlockSize(), 1024);
    EXPECT_EQ(fresh.SampleClock(), 0u);
    EXPECT_EQ(fresh.PinCount(), 0);
    EXPECT_EQ(fresh.GetPin(0), nullptr);
}

} // namespace
