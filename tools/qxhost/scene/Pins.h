// A module's pins as the command line names them, and the values they take.
#pragma once

#include "qxcore/Host.h"

#include <optional>
#include <string>
#include <vector>

namespace qxcli {

// The pin `text` names on a module: its full name, its index, or the first word of its name
// ("Pan" for "Pan +/-5") when no other pin starts with that word. `owner` names the module in
// the error thrown when no pin matches.
const qxcore::PinInfo& FindPin(const qxcore::ModuleInfo& info, const std::string& text,
                               const std::string& owner);

// The entries of a list pin's text "A,B,C"; empty for other pins.
std::vector<std::string> ListEntries(const qxcore::PinInfo& pin);

// The event value for a pin that takes whole numbers: a list pin's entry (by name or any index:
// see OutsideOfList), a boolean pin's 0 or 1, an integer pin's number.
int32_t ParseEntry(const qxcore::PinInfo& pin, const std::string& text);

// Whether a pin is an input the host sets: float, list, boolean and integer inputs.
bool IsSettableInput(const qxcore::PinInfo& pin);

// What an input starts with before any automation, read from its default text the way a modular
// host reads it: a float pin's text is in volts ("10.00" is 1.0), a list pin's text is the
// entry's index. A missing or unreadable text starts the pin at 0.
struct StartValue {
    bool is_entry = false;
    float sample = 0.0f; // float pins
    int32_t entry = 0;   // the other settable inputs
};
StartValue StartValueOf(const qxcore::PinInfo& pin);

// How a start value reads in tables: "1 (10 V)", "-0.5 (-5 V)", or a list pin's entry name
// with its index, "Balanced (0)".
std::string DescribeStartValue(const qxcore::PinInfo& pin);

// A sample value in volts (1.0 stands for 10 V), as a float: it prints as short as the sample.
float Volts(float sample);

// A float input's range in volts, from its text "UPPER,LOWER,UPPER,LOWER": the first pair (both
// modules give the same pair twice). Absent when the pin has no range text or it is unreadable.
struct VoltRange {
    float low = 0.0f;
    float high = 0.0f;
};
std::optional<VoltRange> RangeOf(const qxcore::PinInfo& pin);

// What a pin's range or list text means: "-5 V to 5 V" (with the second pair when it differs),
// "0 Balanced, 1 Peak, 2 Analogue"; "-" when there is none.
std::string DescribeRange(const qxcore::PinInfo& pin);

// Why a value lies outside what the pin describes, in volts for a float input; absent when it
// lies inside, or the pin states no bounds. The value is used all the same: a host may send
// any value, and trying one out of range is part of testing a module.
std::optional<std::string> OutsideOfPin(const qxcore::PinInfo& pin, float sample);
std::optional<std::string> OutsideOfList(const qxcore::PinInfo& pin, int32_t entry);
// The same for a stream whose samples run from `low` to `high`.
std::optional<std::string> StreamOutsideOfPin(const qxcore::PinInfo& pin, float low, float high);

// The names of the pin flags set: "autoduplicate" (8), "audio-input" (0x200, which the panner
// sets on its audio input for the host); other bits as hex numbers.
std::vector<std::string> FlagNames(int32_t flags);

std::string DirectionName(PinDirection direction);
std::string DatatypeName(PinDatatype datatype);

} // namespace qxcli
