// How a module's pins become the ports of its LV2 plug-in. The Turtle generator (QXLv2Turtle.cpp)
// and the adapter (QXLv2Plugin.cpp) both build this map from the module's own descriptions, so
// the ports the bundle's Turtle announces are the ports the binary serves, in the same order.
//
// Port types, by pin:
//   DT_FLOAT input    lv2:ControlPort in volts (the pin's texts are in volts; the module's buffer
//                     gets volts / 10), unless the plug-in names it as an audio or CV input
//   DT_FLOAT output   lv2:AudioPort, or lv2:CVPort when named as CV; samples as the module writes
//   DT_ENUM input     lv2:ControlPort, lv2:integer and lv2:enumeration, one scale point per entry
//   DT_BOOL input     lv2:ControlPort, lv2:toggled
//   DT_INT input      lv2:ControlPort, lv2:integer
// Other pins (DT_HOST_VALUE, non-float outputs) have no LV2 counterpart and get no port.
#pragma once

#include "QXInterface.h"

#include <string>
#include <vector>

enum QXLv2PortKind { LV2_PORT_CONTROL, LV2_PORT_AUDIO, LV2_PORT_CV };

// A float pin's control port shows volts; its buffer holds volts / 10.
constexpr double QX_LV2_VOLTS_PER_UNIT = 10.0;

struct QXLv2Port {
    int32_t pin = 0; // the module's pin index
    PinDirection direction = DIR_IN;
    PinDatatype datatype = DT_FLOAT;
    QXLv2PortKind kind = LV2_PORT_CONTROL;
    std::string symbol; // lv2:symbol: a C identifier, unique in the plug-in
    std::string name;   // the pin's name
    // Control inputs, in the port's unit (volts, or an entry's index); absent when the pin's
    // texts give none.
    bool has_default = false;
    double default_value = 0.0;
    bool has_range = false;
    double minimum = 0.0;
    double maximum = 0.0;
    std::vector<std::string> entries; // DT_ENUM: the list text's entries, in index order
};

struct QXLv2Module {
    std::string name;
    std::string identifier;
    std::string about_text;
    int32_t pin_count = 0; // described pins
    std::vector<QXLv2Port> ports;
};

// Asks the module for its own and its pins' descriptions (requests 9 and 6) and maps the pins to
// ports. `audio` and `cv` name, separated by commas, the float pins that become audio or CV
// ports instead of the default (by pin name or by port symbol). False, with a one-line reason in
// `error`, when the module describes itself not at all or a listed pin is not a float pin.
bool QXLv2Describe(ModuleDescriptor* module, const char* audio, const char* cv, QXLv2Module* out,
                   std::string* error);
