/*
 * Describes a plug-in without rendering it. RunInfo loads the library, creates one instance and
 * takes its ModuleInfo. It then prints either ordered JSON built by InfoJson or text built by
 * InfoText. The text form has a header block, a column-aligned pin table from PinTable and the
 * scale note. Both forms compute each settable input's start value and each pin's volt range
 * through the shared Pins helpers, so the two reports agree on those values.
 */
#include "Info.h"

#include "qxcore/Host.h"
#include "scene/JsonNumber.h"
#include "scene/Pins.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qxcli {
namespace {

// Printed after the pin table in the text form only; the JSON gives just the short "scale" entry.
constexpr const char* SCALE_NOTE =
    "Values on pins are in the module's own scale: 1.0 stands for 10 V. Default is the module's\n"
    "text: volts for a float input, an entry's index for a list. Start is the value qxhost gives\n"
    "an input at clock 0 unless told otherwise, in both scales. A float input's range text holds\n"
    "upper and lower bound in volts, twice (\"5,-5,5,-5\"); qxhost warns about a value set\n"
    "outside the first pair, or outside a list, and uses it all the same. Flags: audio-input\n"
    "(0x200) marks an audio input for the host; autoduplicate (8) gives pins past the last\n"
    "described one its type.";

// A float pin's default text is in volts.
std::string DefaultText(const qxcore::PinInfo& pin) {
    // "-" marks a pin without default text. The " V" suffix is added only to float pins, because a
    // list's default is an entry's index.
    if (!pin.default_text) {
        return "-";
    }
    return *pin.default_text + (pin.datatype == DT_FLOAT ? " V" : "");
}

// ordered_json keeps keys in insertion order, so the JSON lists fields in the order written here.
nlohmann::ordered_json InfoJson(const std::string& file, const qxcore::ModuleInfo& info) {
    nlohmann::ordered_json json;
    json["file"] = file;
    json["magic"] = fmt::format("0x{:08X}", info.magic);
    json["revision"] = info.revision;
    json["interface_version"] = info.interface_version;
    json["name"] = info.name;
    json["identifier"] = info.identifier;
    json["about"] = info.about_text;
    json["pins"] = nlohmann::ordered_json::array();
    for (const qxcore::PinInfo& pin : info.pins) {
        // An absent text becomes an explicit null, not a missing key, so every pin row carries the
        // same keys.
        const auto optional = [](const std::optional<std::string>& text) {
            return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
        };
        nlohmann::ordered_json row;
        row["index"] = pin.index;
        row["name"] = pin.name;
        row["direction"] = DirectionName(pin.direction);
        row["datatype"] = DatatypeName(pin.datatype);
        row["default"] = optional(pin.default_text);
        row["list_or_range"] = optional(pin.list_or_range);
        row["flags"] = pin.flags;
        row["flag_names"] = FlagNames(pin.flags);
        if (const std::optional<VoltRange> range = RangeOf(pin)) {
            row["range_volts"] = {{"low", JsonFloat(range->low)}, {"high", JsonFloat(range->high)}};
        } else {
            row["range_volts"] = nullptr;
        }
        // Only settable inputs get a start. A list entry has no volt value, so start_volts is null
        // for it, while a float start is also given converted to volts.
        if (IsSettableInput(pin)) {
            const StartValue start = StartValueOf(pin);
            row["start"] =
                start.is_entry ? nlohmann::ordered_json(start.entry) : JsonFloat(start.sample);
            row["start_volts"] = start.is_entry
                                     ? nlohmann::ordered_json(nullptr)
                                     : nlohmann::ordered_json(JsonFloat(Volts(start.sample)));
        } else {
            row["start"] = nullptr;
            row["start_volts"] = nullptr;
        }
        json["pins"].push_back(row);
    }
    json["scale"] = "1.0 = 10 V";
    return json;
}

// Two passes: the first finds each column's widest cell, header included; the second pads every
// cell to that width with two spaces between columns.
std::string PinTable(const qxcore::ModuleInfo& info) {
    using Row = std::array<std::string, 8>;
    std::vector<Row> rows = {
        {"#", "Name", "Dir", "Type", "Default", "Start", "Range or list", "Flags"}};
    for (const qxcore::PinInfo& pin : info.pins) {
        rows.push_back(
            {std::to_string(pin.index), pin.name, DirectionName(pin.direction),
             DatatypeName(pin.datatype), DefaultText(pin),
             IsSettableInput(pin) ? DescribeStartValue(pin) : "-", DescribeRange(pin),
             pin.flags == 0 ? "-" : fmt::format("{}", fmt::join(FlagNames(pin.flags), ", "))});
    }
    std::array<size_t, 8> width = {};
    for (const Row& row : rows) {
        for (size_t column = 0; column < row.size(); ++column) {
            width[column] = std::max(width[column], row[column].size());
        }
    }
    std::string table;
    for (const Row& row : rows) {
        std::string line = "  ";
        for (size_t column = 0; column < row.size(); ++column) {
            // The index column is right-aligned, the others left-aligned.
            line += column == 0 ? fmt::format("{:>{}}  ", row[column], width[column])
                                : fmt::format("{:<{}}  ", row[column], width[column]);
        }
        // Trailing padding is dropped. For example, a last column of "-" in a table whose widest
        // flags cell is longer would otherwise end in spaces.
        line.erase(line.find_last_not_of(' ') + 1);
        table += line + "\n";
    }
    return table;
}

std::string InfoText(const std::string& file, const qxcore::ModuleInfo& info) {
    std::string about;
    // Continuation lines of the about text are indented 12 columns to sit under the value column,
    // and empty lines stay unindented. Because the loop runs while start <= size, "A\nB" traces as
    // "A", then end 3 gives "B", producing "A\n            B"; an empty about text makes one empty
    // pass.
    for (size_t start = 0; start <= info.about_text.size();) {
        const size_t end = std::min(info.about_text.find('\n', start), info.about_text.size());
        const std::string line = info.about_text.substr(start, end - start);
        if (start > 0) {
            about += line.empty() ? "\n" : "\n            ";
        }
        about += line;
        start = end + 1;
    }
    // A revision of 0 is shown as "unknown".
    const std::string revision =
        info.revision == 0 ? "unknown" : fmt::format("revision {}", info.revision);
    return fmt::format("File        {}\n"
                       "Interface   {} (magic 0x{:08X}, request 11 answers {})\n"
                       "Name        {}\n"
                       "Identifier  {}\n"
                       "About       {}\n"
                       "\n"
                       "Pins ({})\n"
                       "{}"
                       "{}\n",
                       file, revision, info.magic, info.interface_version, info.name,
                       info.identifier, about, info.pins.size(), PinTable(info), SCALE_NOTE);
}

} // namespace

int RunInfo(const std::string& file, bool json) {
    // The library is declared before the instance, so the instance is destroyed first. Any load
    // failure throws out to Main, so this function only ever returns 0.
    qxcore::PluginLibrary library(file);
    const qxcore::Instance instance(library);
    if (json) {
        fmt::print("{}\n", DumpJson(InfoJson(file, instance.Info()), 2));
    } else {
        fmt::print("{}", InfoText(file, instance.Info()));
    }
    return 0;
}

} // namespace qxcli
