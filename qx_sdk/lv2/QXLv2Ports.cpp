// The pin-to-port map of an LV2 build (QXLv2Ports.h).
#include "QXLv2Ports.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Splits at every comma without trimming: "Left,Right" gives {"Left", "Right"} and "a,,b" gives
// three parts with an empty middle one. A trailing comma adds a final empty part. Null or empty
// text gives no parts at all.
std::vector<std::string> SplitCommas(const char* text) {
    std::vector<std::string> parts;
    if (!text || !*text) {
        return parts;
    }
    for (const char* start = text;;) {
        const char* comma = std::strchr(start, ',');
        parts.emplace_back(start, comma ? comma : start + std::strlen(start));
        if (!comma) {
            return parts;
        }
        start = comma + 1;
    }
}

// std::from_chars rather than strtod: a host's locale must not turn "10.00" into 10 or 1000.
bool ReadDecimal(const std::string& text, double* value) {
    // std::from_chars accepts neither leading spaces nor a '+', so both are skipped here, though
    // tabs are not. The read must also end exactly at the text's end, so " +2.5" reads 2.5 while
    // "2.5 " and "2.5V" fail.
    const char* first = text.data();
    const char* last = first + text.size();
    while (first < last && *first == ' ') {
        ++first;
    }
    if (first < last && *first == '+') {
        ++first;
    }
    const std::from_chars_result result = std::from_chars(first, last, *value);
    return result.ec == std::errc() && result.ptr == last;
}

// The first word of the pin's name ("Pan +/-5" gives "Pan"), made a C identifier; the pin's
// index is appended when that is empty or taken.
std::string Symbol(const std::string& name, int32_t pin, const std::vector<QXLv2Port>& taken) {
    // Characters outside [A-Za-z0-9_] become '_' and a leading digit gets a '_' in front, so
    // "Gain% x" gives "Gain_" and "3D mix" gives "_3D".
    std::string symbol = name.substr(0, name.find(' '));
    for (char& c : symbol) {
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        c = word ? c : '_';
    }
    if (!symbol.empty() && symbol[0] >= '0' && symbol[0] <= '9') {
        symbol.insert(0, "_");
    }
    // The pin's index is appended until no earlier port has the symbol: the suffixed form may be
    // an earlier pin's own name.
    const auto same = [&](const QXLv2Port& port) { return port.symbol == symbol; };
    // An empty first word, from an empty name or one starting with a space, falls back to "pin"
    // and the index, e.g. "pin7".
    if (symbol.empty()) {
        symbol = "pin" + std::to_string(pin);
    }
    // `same` reads `symbol` by reference, so each pass tests the grown form: for pin 4 named
    // "Pan", with "Pan" and "Pan_4" both taken, this gives "Pan_4_4".
    while (std::any_of(taken.begin(), taken.end(), same)) {
        symbol += "_" + std::to_string(pin);
    }
    return symbol;
}

// Exact, case-sensitive match on either the pin's full name or its made symbol.
bool Listed(const std::vector<std::string>& list, const QXLv2Port& port) {
    return std::find(list.begin(), list.end(), port.name) != list.end() ||
           std::find(list.begin(), list.end(), port.symbol) != list.end();
}

// Default and range texts of a control input, in the port's unit.
void ReadControlTexts(const PinProperties& pin, QXLv2Port* port) {
    // An enum's range is the entry indices, 0 to n-1. A list with no entries gets no range.
    if (pin.datatype == DT_ENUM) {
        port->entries = SplitCommas(pin.list_or_range);
        port->has_range = !port->entries.empty();
        port->minimum = 0.0;
        port->maximum = static_cast<double>(port->entries.size()) - 1.0;
    } else if (pin.datatype == DT_BOOL) {
        port->has_range = true;
        port->minimum = 0.0;
        port->maximum = 1.0;
    } else if (pin.list_or_range) {
        // "upper,lower,upper,lower": the first pair bounds the port.
        const std::vector<std::string> bounds = SplitCommas(pin.list_or_range);
        double upper = 0.0;
        double lower = 0.0;
        // Both of the first two texts must read as decimals in either order, e.g. "5,-5" gives
        // minimum -5 and maximum 5. Otherwise there is no range, and a float pin then takes the
        // default below, while a DT_INT pin stays unbounded.
        if (bounds.size() >= 2 && ReadDecimal(bounds[0], &upper) &&
            ReadDecimal(bounds[1], &lower)) {
            port->has_range = true;
            port->minimum = std::min(lower, upper);
            port->maximum = std::max(lower, upper);
        }
    }
    if (pin.datatype == DT_FLOAT && !port->has_range) {
        // Without a range text, the full scale of a pin: +/-1.0, that is +/-10 V.
        port->has_range = true;
        port->minimum = -QX_LV2_VOLTS_PER_UNIT;
        port->maximum = QX_LV2_VOLTS_PER_UNIT;
    }
    // has_default is set only when the whole text reads as a decimal. Without it, default_value is
    // not written to the Turtle.
    port->has_default = pin.default_text && ReadDecimal(pin.default_text, &port->default_value);
}

} // namespace

bool QXLv2Describe(ModuleDescriptor* module, const char* audio, const char* cv, QXLv2Module* out,
                   std::string* error) {
    // Zero-initialised, so a module that fills in nothing leaves the name null and is refused.
    ModuleProperties properties{};
    if (!module->dispatcher(module, DISPATCH_GET_MODULE_PROPERTIES, 0, 0, &properties, 0.0f) ||
        !properties.name) {
        *error = "the module does not describe itself (request 9)";
        return false;
    }
    out->name = properties.name;
    out->identifier = properties.identifier ? properties.identifier : "";
    out->about_text = properties.about_text ? properties.about_text : "";
    out->ports.clear();

    const std::vector<std::string> audio_pins = SplitCommas(audio);
    const std::vector<std::string> cv_pins = SplitCommas(cv);
    // Each listed name is erased as a pin's name or symbol matches it. A name left over listed no
    // supported pin, including one that names a skipped non-float output.
    std::vector<std::string> unmatched = audio_pins;
    unmatched.insert(unmatched.end(), cv_pins.begin(), cv_pins.end());

    int32_t index = 0;
    // Pins are requested from 0 until the dispatcher answers 0. Skipped pins still count toward
    // pin_count but get no port, so a port's position can differ from its pin: with float in, host
    // value, float out, the two ports carry pins 0 and 2.
    for (;; ++index) {
        PinProperties pin{};
        if (!module->dispatcher(module, DISPATCH_GET_PIN_PROPERTIES, index, 0, &pin, 0.0f)) {
            break;
        }
        const bool input = pin.direction == DIR_IN;
        const bool supported = pin.datatype == DT_FLOAT ||
                               (input && (pin.datatype == DT_ENUM || pin.datatype == DT_BOOL ||
                                          pin.datatype == DT_INT));
        if (!supported) {
            continue;
        }
        QXLv2Port port;
        port.pin = index;
        port.direction = pin.direction;
        port.datatype = pin.datatype;
        port.name = pin.name ? pin.name : "";
        // Only earlier ports are compared, so the first pin with a given symbol keeps the
        // unsuffixed form.
        port.symbol = Symbol(port.name, index, out->ports);
        const bool as_audio = Listed(audio_pins, port);
        const bool as_cv = Listed(cv_pins, port);
        if ((as_audio || as_cv) && pin.datatype != DT_FLOAT) {
            *error = "pin '" + port.name + "' is listed as an audio or CV port but is no float pin";
            return false;
        }
        unmatched.erase(std::remove_if(unmatched.begin(), unmatched.end(),
                                       [&](const std::string& listed) {
                                           return listed == port.name || listed == port.symbol;
                                       }),
                        unmatched.end());
        // A float output is always a signal port, CV only when listed as CV. A float input listed
        // as both audio and CV becomes CV, and only control ports read the default and range
        // texts.
        if (pin.datatype == DT_FLOAT && (!input || as_audio || as_cv)) {
            port.kind = as_cv ? LV2_PORT_CV : LV2_PORT_AUDIO;
        } else {
            ReadControlTexts(pin, &port);
        }
        out->ports.push_back(std::move(port));
    }
    out->pin_count = index;
    if (!unmatched.empty()) {
        *error = "no float pin named '" + unmatched.front() + "'";
        return false;
    }
    return true;
}
