// A module's pins as the command line names them, and the values they take.
#pragma once

#include "qxhost/Host.h"

#include <optional>
#include <string>
#include <vector>

namespace qxcli {

// The pin `text` names on a module: its full name, its index, or the first word of its name
// ("Pan" for "Pan +/-5") when no other pin starts with that word. `owner` names the module in
// the error thrown when no pin matches.
const qxhost::PinInfo& FindPin(const qxhost::ModuleInfo& info, const std::string& text,
                               const std::string& owner);

// The entries of a list pin's text "A,B,C"; empty for other pins.
std::vector<std::string> ListEntries(const qxhost::PinInfo& pin);

// The event value for a pin that takes whole numbers: a list pin's entry (by name or index), a
// boolean pin's 0 or 1, an integer pin's number.
int32_t ParseEntry(const qxhost::PinInfo& pin, const std::string& text);

// Whether a pin is an input the host sets: float, list, boolean and integer inputs.
bool IsSettableInput(const qxhost::PinInfo& pin);

// What an input starts with before any automation, read from its default text the way a modular
// host reads it: a float pin's text is in volts ("10.00" is 1.0), a list pin's text is the
// entry's index. A missing or unreadable text starts the pin at 0.
struct StartValue {
    bool is_entry = false;
    float sample = 0.0f; // float pins
    int32_t entry = 0;   // the other settable inputs
};
StartValue StartValueOf(const qxhost::PinInfo& pin);

// How a start value reads in tables: "1", "-0.5", or a list pin's entry name.
std::string DescribeStartValue(const qxhost::PinInfo& pin);

std::string DirectionName(PinDirection direction);
std::string DatatypeName(PinDatatype datatype);
std::string StatusName(int32_t status);

} // namespace qxcli
