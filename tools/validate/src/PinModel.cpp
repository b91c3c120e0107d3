/*
 * Turns pin description texts into PinModels and draws input values and schedules from them. The
 * parse functions read the list, range and default texts, and ModelPins maps each description to
 * value bounds or an entry count. The pick and input functions feed a ModuleSession from those
 * models, and MakeSchedule with Replay gives several sessions the same input changes from a seed.
 */
#include "PinModel.h"
#include "qxcore/SplitMix64.h"

#include <cstdlib>

namespace qxvalidate {
namespace {

// Splits on every comma without trimming and keeps empty parts: "a,,b" gives three parts and ""
// gives one empty part. When no comma is left, a length of npos - start makes substr take the
// rest.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return parts;
        }
        start = comma + 1;
    }
}

// Entries of an integer-valued input that is not a list.
constexpr int32_t WORD_VALUES = 11;

} // namespace

std::optional<double> ParseNumber(const char* text) {
    // Rejects null, empty and space-led text, and strtod must consume every character, so "1.5x"
    // or a trailing space fails.
    if (!text || !*text || *text == ' ') {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0') {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<std::string>> ParseList(const char* text) {
    if (!text) {
        return std::nullopt;
    }
    std::vector<std::string> entries = Split(text);
    for (const std::string& entry : entries) {
        // "A,B" passes, while "A, B" and "A,,B" fail.
        if (entry.empty() || entry.front() == ' ' || entry.back() == ' ') {
            return std::nullopt;
        }
    }
    return entries;
}

std::optional<std::array<double, 4>> ParseRange(const char* text) {
    if (!text) {
        return std::nullopt;
    }
    const std::vector<std::string> parts = Split(text);
    if (parts.size() != 4) {
        return std::nullopt;
    }
    std::array<double, 4> range;
    for (size_t i = 0; i < 4; ++i) {
        const std::optional<double> number = ParseNumber(parts[i].c_str());
        if (!number) {
            return std::nullopt;
        }
        range[i] = *number;
    }
    // Each pair needs its first value at least its second: "10,0,5,-5" passes and "0,10,5,-5"
    // fails.
    if (range[0] < range[1] || range[2] < range[3]) {
        return std::nullopt;
    }
    return range;
}

std::vector<PinModel> ModelPins(const std::vector<PinProperties>& pins) {
    std::vector<PinModel> models;
    for (size_t i = 0; i < pins.size(); ++i) {
        const PinProperties& properties = pins[i];
        PinModel model;
        model.index = static_cast<int32_t>(i);
        model.direction = properties.direction;
        model.datatype = properties.datatype;
        switch (properties.datatype) {
        case DT_FLOAT:
            if (const auto range = ParseRange(properties.list_or_range)) {
                // Volts become buffer units by dividing by ten, so a range starting "10,-10" gives
                // high 1.0 and low -1.0; only the first pair is used.
                model.high = static_cast<float>((*range)[0] / 10.0);
                model.low = static_cast<float>((*range)[1] / 10.0);
            }
            if (const auto value = ParseNumber(properties.default_text)) {
                model.default_value = static_cast<float>(*value / 10.0);
            }
            break;
        case DT_ENUM:
            if (const auto entries = ParseList(properties.list_or_range)) {
                // An unparsable list leaves entries at 0, which keeps the pin out of IsWordInput.
                model.entries = static_cast<int32_t>(entries->size());
            }
            if (const auto value = ParseNumber(properties.default_text)) {
                // The default is truncated to an integer and not checked against the entry count.
                model.default_entry = static_cast<int32_t>(*value);
            }
            break;
        case DT_BOOL:
            model.entries = 2;
            break;
        case DT_INT:
        case DT_HOST_VALUE:
            model.entries = WORD_VALUES;
            break;
        default:
            break; // the frame gives other datatypes nothing: no value to send
        }
        models.push_back(model);
    }
    return models;
}

float PickValue(const PinModel& pin, Random& random) {
    // Below(4) makes default, low, high and a value between them equally likely.
    switch (random.Below(4)) {
    case 0:
        return pin.default_value;
    case 1:
        return pin.low;
    case 2:
        return pin.high;
    default:
        return static_cast<float>(random.Uniform(pin.low, pin.high));
    }
}

int32_t PickEntry(const PinModel& pin, Random& random) {
    // One time in four the default, otherwise uniform over 0 .. entries - 1; entries must be
    // positive, which holds for the word inputs this is called for.
    return random.OneIn(4) ? pin.default_entry
                           : static_cast<int32_t>(random.Below(static_cast<uint32_t>(pin.entries)));
}

qxcore::Signal NoiseSignal(const PinModel& pin, uint64_t seed) {
    const double low = pin.low;
    const double span = static_cast<double>(pin.high) - pin.low;
    // Shifting the pin index into high bits gives each pin its own key from the same seed.
    const uint64_t key = qxcore::SplitMix64(seed ^ (static_cast<uint64_t>(pin.index) << 40));
    return [low, span, key](uint32_t clock, float* samples, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            // Each sample depends only on its own clock, so the stream is the same however clocks
            // are split into blocks. The top 53 bits scaled by 2^-53 give a fraction in [0, 1) of
            // the span.
            const uint64_t bits = qxcore::SplitMix64(key ^ (clock + static_cast<uint32_t>(i)));
            samples[i] = static_cast<float>(low + span * static_cast<double>(bits >> 11) * 0x1p-53);
        }
    };
}

void SetAllInputs(ModuleSession& session, const std::vector<PinModel>& pins, Random& random,
                  uint32_t clock, bool streams) {
    for (const PinModel& pin : pins) {
        if (pin.IsFloatInput()) {
            if (streams) {
                session.SetStream(pin.index, NoiseSignal(pin, random.Next()), clock);
            } else {
                session.SetValue(pin.index, PickValue(pin, random), clock);
            }
        } else if (pin.IsWordInput()) {
            session.SetChoice(pin.index, PickEntry(pin, random), clock);
        }
    }
}

void ChangeOneInput(ModuleSession& session, const std::vector<PinModel>& pins, Random& random,
                    uint32_t clock) {
    std::vector<const PinModel*> inputs;
    for (const PinModel& pin : pins) {
        if (pin.IsFloatInput() || pin.IsWordInput()) {
            inputs.push_back(&pin);
        }
    }
    // With no float or word input there is nothing to change, and no number is drawn.
    if (inputs.empty()) {
        return;
    }
    const PinModel& pin = *inputs[random.Below(static_cast<uint32_t>(inputs.size()))];
    if (pin.IsFloatInput()) {
        session.SetValue(pin.index, PickValue(pin, random), clock);
    } else {
        session.SetChoice(pin.index, PickEntry(pin, random), clock);
    }
}

std::vector<InputChange> MakeSchedule(Random& random, uint32_t start, uint32_t span, int count,
                                      int32_t block_size) {
    std::vector<InputChange> changes;
    for (int i = 0; i < count; ++i) {
        uint32_t clock = start + random.Below(span);
        // The first change never repeats a clock, having no earlier one; span must be positive for
        // Below.
        if (!changes.empty() && random.OneIn(5)) {
            clock = changes.back().clock; // equal time stamps
        } else if (random.OneIn(4)) {
            // Rounds down to a multiple of block_size after start: with start 100, block size 64
            // and clock 230, the distance 130 leaves 2, giving 228.
            clock -= (clock - start) % static_cast<uint32_t>(block_size); // at a block's end
        }
        changes.push_back({clock, random.Next()});
    }
    return changes;
}

void Replay(ModuleSession& session, const std::vector<PinModel>& pins, uint64_t seed,
            const std::vector<InputChange>& changes, bool streams) {
    // The initial values and each change use separate Random streams from their own seeds, so
    // every session draws the same values whatever it drew before.
    Random initial(seed, "inputs");
    SetAllInputs(session, pins, initial, session.Clock(), streams);
    for (const InputChange& change : changes) {
        Random pick(change.seed, "change");
        ChangeOneInput(session, pins, pick, change.clock);
    }
}

} // namespace qxvalidate
