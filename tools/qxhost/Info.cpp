/*
 * Prints what a module says about itself, either as indented JSON or as a text page with an
 * aligned pin table. PrintInfo loads the library file, makes one instance from it and passes its
 * ModuleInfo to InfoJson or InfoText, which builds its table through PinTable. Both forms take pin
 * names and start values from the Pins helpers. Only settable inputs get a start value; other pins
 * show null in JSON and "-" in text.
 */
#include "Info.h"

#include "Pins.h"
#include "qxhost/Host.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qxcli {
namespace {

// Printed after the pin table in text mode only; JSON carries just the short "scale" field.
constexpr const char* SCALE_NOTE =
    "Values on pins are in the module's own scale: 1.0 stands for 10 V; default and range texts\n"
    "are in volts. Start is the value qxhost gives an input at clock 0 unless told otherwise.";

// A missing default or range text reads "-" in the table, while InfoJson writes null for it
// instead.
std::string Optional(const std::optional<std::string>& text) {
    return text ? *text : "-";
}

nlohmann::ordered_json InfoJson(const std::string& file, const qxhost::ModuleInfo& info) {
    nlohmann::ordered_json json;
    json["file"] = file;
    // Zero-padded to eight uppercase hex digits, so magic 0x1234 prints as "0x00001234".
    json["magic"] = fmt::format("0x{:08X}", info.magic);
    json["revision"] = info.revision;
    json["interface_version"] = info.interface_version;
    json["name"] = info.name;
    json["identifier"] = info.identifier;
    json["about"] = info.about_text;
    json["pins"] = nlohmann::ordered_json::array();
    for (const qxhost::PinInfo& pin : info.pins) {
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
        // The start is an entry number for list, boolean and integer inputs and a sample for float
        // inputs, so its JSON type depends on the pin.
        if (IsSettableInput(pin)) {
            const StartValue start = StartValueOf(pin);
            row["start"] = start.is_entry ? nlohmann::ordered_json(start.entry)
                                          : nlohmann::ordered_json(start.sample);
        } else {
            row["start"] = nullptr;
        }
        json["pins"].push_back(row);
    }
    json["scale"] = "1.0 = 10 V";
    return json;
}

// The header row counts toward the widths: a longest name "Pan +/-5" against the header "Name"
// makes that column 8 characters wide.
std::string PinTable(const qxhost::ModuleInfo& info) {
    using Row = std::array<std::string, 8>;
    std::vector<Row> rows = {
        {"#", "Name", "Dir", "Type", "Default", "Start", "List or range", "Flags"}};
    for (const qxhost::PinInfo& pin : info.pins) {
        rows.push_back({std::to_string(pin.index), pin.name, DirectionName(pin.direction),
                        DatatypeName(pin.datatype), Optional(pin.default_text),
                        IsSettableInput(pin) ? DescribeStartValue(pin) : "-",
                        Optional(pin.list_or_range), fmt::format("0x{:X}", pin.flags)});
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
        // Cuts the padding and separator left after the last column, so no line ends in spaces.
        line.erase(line.find_last_not_of(' ') + 1);
        table += line + "\n";
    }
    return table;
}

std::string InfoText(const std::string& file, const qxhost::ModuleInfo& info) {
    std::string about;
    // The "<=" keeps a last empty line: "a\nb" gives "a" then "b" indented 12 spaces under the
    // value column, and a text ending in '\n' adds a final empty line.
    for (size_t start = 0; start <= info.about_text.size();) {
        const size_t end = std::min(info.about_text.find('\n', start), info.about_text.size());
        const std::string line = info.about_text.substr(start, end - start);
        if (start > 0) {
            // Empty lines get a bare line break, so they carry no indentation spaces.
            about += line.empty() ? "\n" : "\n            ";
        }
        about += line;
        start = end + 1;
    }
    // A revision of 0 reads "unknown", any other value "revision N".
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

void PrintInfo(const std::string& file, bool json) {
    // The instance is built from the library and declared after it, so it is destroyed first.
    qxhost::PluginLibrary library(file);
    const qxhost::Instance instance(library);
    if (json) {
        fmt::print("{}\n", InfoJson(file, instance.Info()).dump(2));
    } else {
        fmt::print("{}", InfoText(file, instance.Info()));
    }
}

} // namespace qxcli
