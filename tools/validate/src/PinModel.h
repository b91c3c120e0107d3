// What a module's pin descriptions promise, parsed from their texts: the values each input
// accepts and its default. The checks draw every input value from here.
#pragma once

#include "ModuleSession.h"
#include "Random.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qxvalidate {

// A whole text as one decimal number.
std::optional<double> ParseNumber(const char* text);
// "A,B,C": non-empty entries without spaces around them.
std::optional<std::vector<std::string>> ParseList(const char* text);
// "hi,lo,hi,lo" in volts, each pair with hi >= lo.
std::optional<std::array<double, 4>> ParseRange(const char* text);

struct PinModel {
    int32_t index = 0;
    PinDirection direction = DIR_IN;
    PinDatatype datatype = DT_FLOAT;
    // Float inputs, in buffer units (1.0 = 10 V): the range text's first pair, or 0 to 1.0 for
    // an input without one; the default text, or 0.
    float low = 0.0f;
    float high = 1.0f;
    float default_value = 0.0f;
    // Inputs set through a status event's value word (list, bool, int and host-value pins):
    // values 0 .. entries - 1, and the default.
    int32_t entries = 0;
    int32_t default_entry = 0;

    bool IsFloatInput() const { return direction == DIR_IN && datatype == DT_FLOAT; }
    bool IsWordInput() const { return direction == DIR_IN && entries > 0; }
};

std::vector<PinModel> ModelPins(const std::vector<PinProperties>& pins);

// A value the input accepts: its default, an end of its range, or one in between.
float PickValue(const PinModel& pin, Random& random);
int32_t PickEntry(const PinModel& pin, Random& random);
// A stream within the input's range, a function of the clock alone.
qxcore::Signal NoiseSignal(const PinModel& pin, uint64_t seed);

// Gives every input a value at `clock`: streams when `streams` is set, static values
// otherwise, and an entry for every word input.
void SetAllInputs(ModuleSession& session, const std::vector<PinModel>& pins, Random& random,
                  uint32_t clock, bool streams);
// Changes one input, picked at random, at `clock` to a static value or entry.
void ChangeOneInput(ModuleSession& session, const std::vector<PinModel>& pins, Random& random,
                    uint32_t clock);

// A change of one input at one clock; the schedule is replayed identically in every session.
struct InputChange {
    uint32_t clock;
    uint64_t seed; // picks the input and its value
};

// `count` changes within `span` samples from `start`, some at equal clocks and some at the end
// of a block of `block_size`.
std::vector<InputChange> MakeSchedule(Random& random, uint32_t start, uint32_t span, int count,
                                      int32_t block_size);
// Gives every input a value (or a stream, with `streams`) from the session's clock on, all
// drawn from `seed`, then queues the changes.
void Replay(ModuleSession& session, const std::vector<PinModel>& pins, uint64_t seed,
            const std::vector<InputChange>& changes, bool streams = false);

} // namespace qxvalidate
