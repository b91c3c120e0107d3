// The pin-to-port map (qx_sdk/lv2/QXLv2Ports.cpp) that both the Turtle and the adapter follow,
// on a table-driven stand-in module: which pins become which ports, their symbols, ranges and
// defaults, and the lists of audio and CV pins.
#include "QXLv2Ports.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

// A module that answers requests 9 and 6 from its tables.
struct FakeModule {
    // Dispatch finds the module again through this descriptor's object pointer, which the
    // constructor points at this instance; an implicit copy of a FakeModule would keep pointing at
    // the original.
    ModuleDescriptor descriptor{};
    const char* name = "Fake";
    std::vector<PinProperties> pins;

    FakeModule() {
        descriptor.object = this;
        descriptor.dispatcher = &Dispatch;
    }

    // Default and list-or-range texts stay null unless a case passes them, which the tests use for
    // "no default" and "no range".
    void Add(PinDirection direction, PinDatatype datatype, const char* pin_name,
             const char* default_text = nullptr, const char* list_or_range = nullptr) {
        pins.push_back({nullptr, direction, datatype, pin_name, default_text, list_or_range, 0, 0});
    }

    // Answers 1 when it fills `ptr` and 0 when it declines, so a test can make the describer meet
    // a refusal.
    static int32_t QX_CALL Dispatch(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                    int32_t, void* ptr, float) {
        const FakeModule& module = *static_cast<FakeModule*>(descriptor->object);
        // Clearing `name` makes the module decline to describe itself, which the last part of
        // RefusesWhatItCannotMap depends on.
        if (opcode == DISPATCH_GET_MODULE_PROPERTIES && module.name) {
            *static_cast<ModuleProperties*>(ptr) = {module.name, "QX Fake", "About"};
            return 1;
        }
        // Any index outside [0, pins.size()) gets 0 and leaves `ptr` untouched; the sign is
        // checked before the cast to size_t.
        if (opcode == DISPATCH_GET_PIN_PROPERTIES && index >= 0 &&
            static_cast<size_t>(index) < module.pins.size()) {
            *static_cast<PinProperties*>(ptr) = module.pins[static_cast<size_t>(index)];
            return 1;
        }
        return 0;
    }
};

// EXPECT rather than ASSERT, so a refused description is reported and the test goes on with
// whatever `described` holds; `audio` and `cv` are comma-separated lists of pin names.
QXLv2Module Describe(FakeModule& module, const char* audio = "", const char* cv = "") {
    QXLv2Module described;
    std::string error;
    EXPECT_TRUE(QXLv2Describe(&module.descriptor, audio, cv, &described, &error)) << error;
    return described;
}

TEST(Lv2PortMap, PinsBecomePortsByDatatypeAndDirection) {
    FakeModule module;
    module.Add(DIR_IN, DT_FLOAT, "In", "0");
    module.Add(DIR_IN, DT_HOST_VALUE, "Host", "0");
    module.Add(DIR_IN, DT_ENUM, "Mode", "2", "A,B,C");
    module.Add(DIR_IN, DT_BOOL, "On", "1");
    module.Add(DIR_IN, DT_INT, "Steps", "4");
    module.Add(DIR_OUT, DT_FLOAT, "Out");
    module.Add(DIR_OUT, DT_ENUM, "State");
    module.Add(DIR_OUT, DT_FLOAT, "Mod");
    // In is listed as audio and Mod as CV; Out, an unlisted float output, still becomes an audio
    // port in the table below.
    const QXLv2Module described = Describe(module, "In", "Mod");

    // pin_count counts all eight pins while only six become ports: the host-value input (pin 1)
    // and the list output State (pin 6) get none.
    EXPECT_EQ(described.pin_count, 8);
    const struct {
        int32_t pin;
        QXLv2PortKind kind;
        PinDirection direction;
    } expected[] = {{0, LV2_PORT_AUDIO, DIR_IN},   {2, LV2_PORT_CONTROL, DIR_IN},
                    {3, LV2_PORT_CONTROL, DIR_IN}, {4, LV2_PORT_CONTROL, DIR_IN},
                    {5, LV2_PORT_AUDIO, DIR_OUT},  {7, LV2_PORT_CV, DIR_OUT}};
    ASSERT_EQ(described.ports.size(), std::size(expected));
    for (size_t port = 0; port < described.ports.size(); ++port) {
        SCOPED_TRACE(described.ports[port].name);
        EXPECT_EQ(described.ports[port].pin, expected[port].pin);
        EXPECT_EQ(described.ports[port].kind, expected[port].kind);
        EXPECT_EQ(described.ports[port].direction, expected[port].direction);
    }
    // Because pin 1 has no port, port 1 is Mode (pin 2): its default text "2" is entry C, and its
    // maximum is the last entry index, 3 entries minus 1.
    const QXLv2Port& mode = described.ports[1];
    EXPECT_EQ(mode.entries, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(mode.default_value, 2.0);
    EXPECT_EQ(mode.maximum, 2.0);
    // Port 2 is the On toggle, pin 3.
    EXPECT_EQ(described.ports[2].maximum, 1.0); // a toggle
    EXPECT_FALSE(described.ports[3].has_range); // an integer without a range text
}

// Ranges and defaults of float controls, in volts as the texts give them.
TEST(Lv2PortMap, FloatControlsTakeTheirTextsInVolts) {
    // Each case runs on a fresh single-pin module, so its port is always ports[0].
    const struct {
        const char* default_text;
        const char* range;
        bool has_default;
        double default_value;
        double minimum;
        double maximum;
    } cases[] = {
        {"10.00", "10,-10,10,-10", true, 10.0, -10.0, 10.0},
        {"0.00", "5,-5,5,-5", true, 0.0, -5.0, 5.0},
        {"16", "32,1,32,1", true, 16.0, 1.0, 32.0},
        {"-2.5", "-5,5", true, -2.5, -5.0, 5.0},       // bounds in either order
        {"+1", nullptr, true, 1.0, -10.0, 10.0},       // no range: the full +/-10 V
        {"loud", "high,low", false, 0.0, -10.0, 10.0}, // unreadable texts
        {nullptr, "3", false, 0.0, -10.0, 10.0},       // a range needs two bounds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "no range");
        FakeModule module;
        module.Add(DIR_IN, DT_FLOAT, "Knob", c.default_text, c.range);
        const QXLv2Port port = Describe(module).ports.at(0);
        EXPECT_EQ(port.kind, LV2_PORT_CONTROL);
        EXPECT_EQ(port.has_default, c.has_default);
        if (c.has_default) {
            EXPECT_EQ(port.default_value, c.default_value);
        }
        // A float control always has a range: if the texts are missing or unreadable, it falls
        // back to -10 to 10 V rather than dropping the range.
        EXPECT_TRUE(port.has_range);
        EXPECT_EQ(port.minimum, c.minimum);
        EXPECT_EQ(port.maximum, c.maximum);
    }
}

// Symbols are C identifiers from the names' first words, unique in the plug-in; a pin can be
// listed as audio by its name or its symbol.
TEST(Lv2PortMap, SymbolsAreUniqueIdentifiersFromTheNames) {
    FakeModule module;
    module.Add(DIR_IN, DT_FLOAT, "Pan +/-5");
    module.Add(DIR_IN, DT_FLOAT, "Pan fine");
    module.Add(DIR_IN, DT_FLOAT, "2nd-In");
    module.Add(DIR_IN, DT_FLOAT, "");
    module.Add(DIR_OUT, DT_FLOAT, "Out.L");
    // Pin 0 is named "Pan +/-5", so "Pan" matches it by its symbol, while "Pan fine" matches pin 1
    // by its name; 2nd-In, not listed, stays a control.
    const QXLv2Module described = Describe(module, "Pan,Pan fine");
    // Traced: "Pan +/-5" keeps its first word, Pan; "Pan fine" would also be Pan, so it takes pin
    // index 1 as Pan_1; the leading digit of "2nd-In" gets an underscore and '-' becomes '_'; the
    // empty name becomes pin3; the '.' of "Out.L" becomes '_'.
    const char* expected[] = {"Pan", "Pan_1", "_2nd_In", "pin3", "Out_L"};
    ASSERT_EQ(described.ports.size(), std::size(expected));
    for (size_t port = 0; port < described.ports.size(); ++port) {
        EXPECT_EQ(described.ports[port].symbol, expected[port]);
    }
    EXPECT_EQ(described.ports[0].kind, LV2_PORT_AUDIO);
    EXPECT_EQ(described.ports[1].kind, LV2_PORT_AUDIO);
    EXPECT_EQ(described.ports[2].kind, LV2_PORT_CONTROL);
}

// A symbol made unique by the pin's index may itself be taken by an earlier pin.
TEST(Lv2PortMap, SymbolsStayUniqueWhenTheSuffixedOneIsTaken) {
    FakeModule module;
    module.Add(DIR_IN, DT_FLOAT, "A_2");
    module.Add(DIR_IN, DT_FLOAT, "A");
    module.Add(DIR_IN, DT_FLOAT, "A");
    module.Add(DIR_IN, DT_FLOAT, "pin4");
    module.Add(DIR_IN, DT_FLOAT, "");
    const QXLv2Module described = Describe(module);
    // Traced: pin 2's "A" is taken, and its indexed form A_2 is pin 0's, so it gets a second
    // suffix, A_2_2; the empty pin 4 would be pin4, which pin 3 holds, so it becomes pin4_4.
    const char* expected[] = {"A_2", "A", "A_2_2", "pin4", "pin4_4"};
    ASSERT_EQ(described.ports.size(), std::size(expected));
    for (size_t port = 0; port < described.ports.size(); ++port) {
        EXPECT_EQ(described.ports[port].symbol, expected[port]);
    }
}

TEST(Lv2PortMap, RefusesWhatItCannotMap) {
    const struct {
        const char* label;
        const char* audio;
        const char* cv;
        const char* error;
    } cases[] = {
        {"unknown audio pin", "Missing", "", "no float pin named 'Missing'"},
        {"unknown CV pin", "", "In,Missing", "no float pin named 'Missing'"},
        {"list pin as audio", "Mode", "",
         "pin 'Mode' is listed as an audio or CV port but is no float pin"},
    };
    // Every case rebuilds the same two pins, In and the list pin Mode, so only the lists differ;
    // the error text must match exactly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeModule module;
        module.Add(DIR_IN, DT_FLOAT, "In", "0");
        module.Add(DIR_IN, DT_ENUM, "Mode", "0", "A,B");
        QXLv2Module described;
        std::string error;
        EXPECT_FALSE(QXLv2Describe(&module.descriptor, c.audio, c.cv, &described, &error));
        EXPECT_EQ(error, c.error);
    }

    // The same refusal when the module declines to describe itself, before any pin is asked for.
    FakeModule nameless;
    nameless.name = nullptr;
    QXLv2Module described;
    std::string error;
    EXPECT_FALSE(QXLv2Describe(&nameless.descriptor, "", "", &described, &error));
    EXPECT_EQ(error, "the module does not describe itself (request 9)");
}

} // namespace
