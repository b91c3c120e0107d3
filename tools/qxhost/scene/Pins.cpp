/*
 * Matches pin texts to a module's described pins and reads the texts those pins carry: list
 * entries, default values and volt ranges. FindPin resolves a name, an index or a first word.
 * ParseEntry and StartValueOf turn texts into event values. RangePairs parses a float pin's
 * bounds, and RangeOf, DescribeRange and the range checks all share it. Float samples hold volts
 * divided by 10, and Volts converts back for messages; the Outside functions only describe a value
 * and never reject it.
 */
#include "Pins.h"

#include "Errors.h"
#include "NumberText.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace qxcli {
namespace {

// Float pins' default and range texts are in volts; buffers hold volts / 10.
constexpr double VOLTS_PER_UNIT = 10.0;

std::string FirstWord(const std::string& name) {
    // With no space in the name, find gives npos and the whole name is kept.
    return name.substr(0, name.find(' '));
}

std::string PinNames(const qxcore::ModuleInfo& info) {
    std::string names;
    for (const qxcore::PinInfo& pin : info.pins) {
        // Names are joined with ", "; a module with no pins lists as "none".
        names += (names.empty() ? "" : ", ") + pin.name;
    }
    return names.empty() ? "none" : names;
}

} // namespace

const qxcore::PinInfo& FindPin(const qxcore::ModuleInfo& info, const std::string& text,
                               const std::string& owner) {
    const auto& pins = info.pins;
    const auto named = std::find_if(pins.begin(), pins.end(),
                                    [&](const qxcore::PinInfo& pin) { return pin.name == text; });
    // An exact name wins over the other two readings, so a pin literally named "3" is found before
    // index 3.
    if (named != pins.end()) {
        return *named;
    }
    const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
    // Only plain digits count as an index; "-1" or "+1" fall through to the first-word match.
    if (!text.empty() && std::all_of(text.begin(), text.end(), digit)) {
        // An index too large for int64_t makes ParseInteger throw its own message.
        const int64_t index = ParseInteger(text, 0);
        if (index < static_cast<int64_t>(pins.size())) {
            return pins[static_cast<size_t>(index)];
        }
        throw UsageError(
            fmt::format("{} has no pin {}: it describes {} pins", owner, text, pins.size()));
    }
    const auto by_word = [&](const qxcore::PinInfo& pin) { return FirstWord(pin.name) == text; };
    // A first word must be unique: with pins "Gain A" and "Gain B", "Gain" matches neither and the
    // error lists every pin.
    if (std::count_if(pins.begin(), pins.end(), by_word) == 1) {
        return *std::find_if(pins.begin(), pins.end(), by_word);
    }
    throw UsageError(fmt::format("{} has no pin '{}'; its pins: {}", owner, text, PinNames(info)));
}

std::vector<std::string> ListEntries(const qxcore::PinInfo& pin) {
    std::vector<std::string> entries;
    if (pin.datatype != DT_ENUM || !pin.list_or_range) {
        return entries;
    }
    const std::string& list = *pin.list_or_range;
    // Every comma starts a new entry, so empty entries are kept: "A,,B" gives "A", "", "B", and an
    // empty text gives one empty entry.
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        // When comma is npos, substr runs to the end of the text.
        entries.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) {
            return entries;
        }
        start = comma + 1;
    }
}

int32_t ParseEntry(const qxcore::PinInfo& pin, const std::string& text) {
    if (pin.datatype == DT_ENUM) {
        const std::vector<std::string> entries = ListEntries(pin);
        const auto named = std::find(entries.begin(), entries.end(), text);
        if (named != entries.end()) {
            // An entry name gives its position in the list; names match exactly, case included.
            return static_cast<int32_t>(named - entries.begin());
        }
        try {
            // Any int32_t index is taken even outside the list, so out-of-range entries can still
            // be sent; OutsideOfList reports them.
            const int64_t index = ParseInteger(text, INT32_MIN);
            if (index <= INT32_MAX) {
                // Values above INT32_MAX fall through to the error that lists the entries.
                return static_cast<int32_t>(index);
            }
        } catch (const UsageError&) {
        }
        throw UsageError(fmt::format("'{}' is not an entry of {} ({})", text, pin.name,
                                     fmt::join(entries, ", ")));
    }
    // "true" and "false" match in lowercase only; booleans also take "0" and "1" below.
    if (pin.datatype == DT_BOOL && (text == "true" || text == "false")) {
        return text == "true" ? 1 : 0;
    }
    // Integer pins take any int32_t. For a boolean, the minimum 0 and the maximum 1 leave only 0
    // and 1.
    const int64_t number = ParseInteger(text, pin.datatype == DT_BOOL ? 0 : INT32_MIN);
    if (number > (pin.datatype == DT_BOOL ? 1 : INT32_MAX)) {
        throw UsageError(fmt::format("'{}' is out of range for {}", text, pin.name));
    }
    return static_cast<int32_t>(number);
}

bool IsSettableInput(const qxcore::PinInfo& pin) {
    return pin.direction == DIR_IN && (pin.datatype == DT_FLOAT || pin.datatype == DT_ENUM ||
                                       pin.datatype == DT_BOOL || pin.datatype == DT_INT);
}

StartValue StartValueOf(const qxcore::PinInfo& pin) {
    StartValue start;
    // Every non-float pin, whether list, boolean or integer, starts with an entry.
    start.is_entry = pin.datatype != DT_FLOAT;
    if (!pin.default_text) {
        return start;
    }
    try {
        if (start.is_entry) {
            start.entry = ParseEntry(pin, *pin.default_text);
        } else {
            // For example, a default of "5" volts becomes the sample 0.5.
            start.sample = static_cast<float>(ParseDecimal(*pin.default_text) / VOLTS_PER_UNIT);
        }
    } catch (const UsageError&) {
        // An unreadable default leaves the pin at 0, as documented.
    }
    return start;
}

std::string DescribeStartValue(const qxcore::PinInfo& pin) {
    const StartValue start = StartValueOf(pin);
    if (!start.is_entry) {
        // For example, a sample of -0.5 prints as "-0.5 (-5 V)".
        return fmt::format("{} ({} V)", start.sample, Volts(start.sample));
    }
    const std::vector<std::string> entries = ListEntries(pin);
    // A default index outside the list, or a non-list pin, prints as the bare number.
    if (start.entry >= 0 && start.entry < static_cast<int32_t>(entries.size())) {
        return fmt::format("{} ({})", entries[static_cast<size_t>(start.entry)], start.entry);
    }
    return std::to_string(start.entry);
}

float Volts(float sample) {
    return sample * static_cast<float>(VOLTS_PER_UNIT);
}

namespace {

std::optional<std::pair<VoltRange, VoltRange>> RangePairs(const qxcore::PinInfo& pin) {
    if (pin.datatype != DT_FLOAT || !pin.list_or_range) {
        return std::nullopt;
    }
    std::vector<float> bounds;
    const std::string& text = *pin.list_or_range;
    // Because start may equal the size, a trailing comma yields a last empty field that
    // ParseDecimal rejects, so "1,2," is unreadable, and so is an empty text.
    for (size_t start = 0; start <= text.size();) {
        // min maps npos to the text's end, so the last field ends there and start steps one past
        // the size to end the loop.
        const size_t comma = std::min(text.find(',', start), text.size());
        try {
            bounds.push_back(static_cast<float>(ParseDecimal(text.substr(start, comma - start))));
        } catch (const UsageError&) {
            return std::nullopt;
        }
        start = comma + 1;
    }
    // Only two or four bounds are read; with two, both pairs are the same.
    if (bounds.size() != 2 && bounds.size() != 4) {
        return std::nullopt;
    }
    const auto pair = [](float upper, float lower) {
        // Each pair is sorted, so "5,-5" and "-5,5" both give -5 to 5.
        return VoltRange{std::min(upper, lower), std::max(upper, lower)};
    };
    const VoltRange first = pair(bounds[0], bounds[1]);
    return std::make_pair(first, bounds.size() == 4 ? pair(bounds[2], bounds[3]) : first);
}

std::string Described(const VoltRange& range) {
    return fmt::format("{} V to {} V", range.low, range.high);
}

} // namespace

std::optional<VoltRange> RangeOf(const qxcore::PinInfo& pin) {
    if (const auto pairs = RangePairs(pin)) {
        return pairs->first;
    }
    return std::nullopt;
}

std::string DescribeRange(const qxcore::PinInfo& pin) {
    if (pin.datatype == DT_ENUM) {
        const std::vector<std::string> entries = ListEntries(pin);
        std::vector<std::string> numbered;
        for (size_t entry = 0; entry < entries.size(); ++entry) {
            numbered.push_back(fmt::format("{} {}", entry, entries[entry]));
        }
        return numbered.empty() ? "-" : fmt::format("{}", fmt::join(numbered, ", "));
    }
    const auto pairs = RangePairs(pin);
    if (!pairs) {
        return pin.list_or_range ? "unreadable: " + *pin.list_or_range : "-";
    }
    const auto& [first, second] = *pairs;
    // The second pair is named only when it differs from the first.
    if (first.low == second.low && first.high == second.high) {
        return Described(first);
    }
    return Described(first) + ", then " + Described(second);
}

std::optional<std::string> OutsideOfPin(const qxcore::PinInfo& pin, float sample) {
    const std::optional<VoltRange> range = RangeOf(pin);
    const float volts = Volts(sample);
    // The comparison is in volts: a sample of 0.6 against "5,-5" is 6 V and outside. A NaN sample
    // fails both comparisons and is reported.
    if (!range || (volts >= range->low && volts <= range->high)) {
        return std::nullopt;
    }
    return fmt::format("{} is {} V, outside the range of {}, {}", sample, volts, pin.name,
                       Described(*range));
}

std::optional<std::string> StreamOutsideOfPin(const qxcore::PinInfo& pin, float low, float high) {
    const std::optional<VoltRange> range = RangeOf(pin);
    // Only the stream's extremes are tested: low against the bottom bound and high against the
    // top.
    if (!range || (Volts(low) >= range->low && Volts(high) <= range->high)) {
        return std::nullopt;
    }
    return fmt::format("it runs from {} V to {} V, outside the range of {}, {}", Volts(low),
                       Volts(high), pin.name, Described(*range));
}

std::optional<std::string> OutsideOfList(const qxcore::PinInfo& pin, int32_t entry) {
    const size_t count = ListEntries(pin).size();
    // Non-list pins always pass. For a list pin, an entry from 0 to the entry count minus one
    // passes, and any other is reported.
    if (pin.datatype != DT_ENUM || (entry >= 0 && static_cast<size_t>(entry) < count)) {
        return std::nullopt;
    }
    return fmt::format("{} is not an entry of {} ({})", entry, pin.name, DescribeRange(pin));
}

std::vector<std::string> FlagNames(int32_t flags) {
    constexpr int32_t AUDIO_INPUT = 0x200;
    std::vector<std::string> names;
    // All 32 bits are walked from the lowest, so names come out in bit order; shifting 1u keeps
    // bit 31 defined.
    for (int bit = 0; bit < 32; ++bit) {
        const int32_t flag = static_cast<int32_t>(1u << bit);
        if ((flags & flag) == 0) {
            continue;
        }
        names.push_back(flag == PF_AUTODUPLICATE ? "autoduplicate"
                        : flag == AUDIO_INPUT    ? "audio-input"
                                              : fmt::format("0x{:X}", static_cast<uint32_t>(flag)));
    }
    return names;
}

std::string DirectionName(PinDirection direction) {
    switch (direction) {
    case DIR_IN:
        return "in";
    case DIR_OUT:
        return "out";
    }
    // A value outside the named cases leaves the switch and prints as its number.
    return "direction " + std::to_string(static_cast<int32_t>(direction));
}

std::string DatatypeName(PinDatatype datatype) {
    switch (datatype) {
    case DT_ENUM:
        return "list";
    case DT_HOST_VALUE:
        return "host value";
    case DT_BOOL:
        return "bool";
    case DT_FLOAT:
        return "float";
    case DT_INT:
        return "int";
    }
    // As with directions, a value not listed prints as "type N".
    return "type " + std::to_string(static_cast<int32_t>(datatype));
}

} // namespace qxcli
