/*
 * Reads a JSON patch file into a SceneText. ReadPatchFile opens and parses the file, ReadScene
 * walks the top-level object, and ReadModule reads each module. Small readers check each value's
 * type and throw UsageError naming its place, such as "modules[2].name". ReadPatchFile then
 * prefixes those errors and JSON parse errors with the file's path, and throws RunError when the
 * file cannot be opened. Only keys, types and module names are checked here, not the numbers'
 * ranges.
 */
#include "PatchFile.h"

#include "Errors.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>

namespace qxcli {
namespace {

using Json = nlohmann::json;

// Any key not in `known` is rejected, so a misspelled key is reported rather than ignored. Missing
// keys are left for the caller to check.
void CheckKeys(const Json& object, const std::string& where,
               std::initializer_list<const char*> known) {
    if (!object.is_object()) {
        throw UsageError(where + " must be an object");
    }
    for (const auto& item : object.items()) {
        const bool listed = std::any_of(known.begin(), known.end(),
                                        [&](const char* key) { return item.key() == key; });
        if (!listed) {
            throw UsageError(fmt::format("{}: unknown key '{}'", where, item.key()));
        }
    }
}

// Any JSON number, integer or float, is read as a double.
double Number(const Json& value, const std::string& where) {
    if (!value.is_number()) {
        throw UsageError(where + " must be a number");
    }
    return value.get<double>();
}

// The bounds are compared as int64_t, so 3000000000 is refused instead of wrapping to a negative
// int32_t. is_number_integer is false for 2.0, so a count written with a decimal point is refused
// too.
int32_t WholeNumber(const Json& value, const std::string& where) {
    if (!value.is_number_integer() || value.get<int64_t>() < INT32_MIN ||
        value.get<int64_t>() > INT32_MAX) {
        throw UsageError(where + " must be a whole number");
    }
    return value.get<int32_t>();
}

std::string Text(const Json& value, const std::string& where) {
    // An empty string is refused along with non-strings.
    if (!value.is_string() || value.get<std::string>().empty()) {
        throw UsageError(where + " must be a non-empty string");
    }
    return value.get<std::string>();
}

std::vector<std::string> Texts(const Json& value, const std::string& where) {
    if (!value.is_array()) {
        throw UsageError(where + " must be a list of strings");
    }
    std::vector<std::string> texts;
    for (size_t i = 0; i < value.size(); ++i) {
        // Each element's place goes into its error, as in "set[3]".
        texts.push_back(Text(value[i], fmt::format("{}[{}]", where, i)));
    }
    return texts;
}

ModuleText ReadModule(const Json& json, const std::string& where,
                      const std::filesystem::path& folder) {
    // Keys are checked before presence, so an unknown key is reported even when name or file is
    // missing.
    CheckKeys(json, where, {"name", "file", "host_pins"});
    ModuleText module;
    if (!json.contains("name") || !json.contains("file")) {
        throw UsageError(where + " needs a name and a file");
    }
    module.name = Text(json["name"], where + ".name");
    // Names reach pin texts ("MODULE.PIN"), the summary and the plot's labels: a '.' would split
    // a pin text, a line break or quote would break the lines they are printed on.
    const bool plain = std::all_of(module.name.begin(), module.name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
    if (!plain) {
        throw UsageError(fmt::format("{}.name {} may hold only letters, digits, '_' and '-'", where,
                                     Json(module.name).dump()));
    }
    const std::filesystem::path file = Text(json["file"], where + ".file");
    // A relative path is joined to the patch's folder and normalized: "../lib/a.so" beside
    // "patches/x.json" becomes "lib/a.so". An absolute path is kept as written.
    module.file = file.is_absolute() ? file.string() : (folder / file).lexically_normal().string();
    if (json.contains("host_pins")) {
        module.host_pins = WholeNumber(json["host_pins"], where + ".host_pins");
    }
    return module;
}

SceneText ReadScene(const Json& json, const std::filesystem::path& folder) {
    CheckKeys(json, "the patch",
              {"rate", "block", "seconds", "frames", "modules", "connections", "set", "stream",
               "channels", "plot"});
    SceneText scene;
    // The modules list must be present, a list and non-empty. Connections and the other lists may
    // be absent.
    if (!json.contains("modules") || !json["modules"].is_array() || json["modules"].empty()) {
        throw UsageError("the patch needs a list of modules");
    }
    for (size_t i = 0; i < json["modules"].size(); ++i) {
        scene.modules.push_back(
            ReadModule(json["modules"][i], fmt::format("modules[{}]", i), folder));
        const std::string& name = scene.modules.back().name;
        // The just-added name is counted over the whole list, itself included, so a count above 1
        // means an earlier module already had it.
        if (std::count_if(scene.modules.begin(), scene.modules.end(),
                          [&](const ModuleText& module) { return module.name == name; }) > 1) {
            throw UsageError(fmt::format("modules[{}]: a second module named '{}'", i, name));
        }
    }
    if (json.contains("connections")) {
        const Json& connections = json["connections"];
        if (!connections.is_array()) {
            throw UsageError("connections must be a list");
        }
        for (size_t i = 0; i < connections.size(); ++i) {
            const std::string where = fmt::format("connections[{}]", i);
            CheckKeys(connections[i], where, {"from", "to"});
            if (!connections[i].contains("from") || !connections[i].contains("to")) {
                throw UsageError(where + " needs from and to");
            }
            // Only the texts are stored; whether they name real outputs and inputs is not checked
            // here.
            scene.connections.push_back({Text(connections[i]["from"], where + ".from"),
                                         Text(connections[i]["to"], where + ".to")});
        }
    }
    RenderSettings& settings = scene.settings;
    if (json.contains("rate")) {
        settings.rate = Number(json["rate"], "rate");
    }
    if (json.contains("block")) {
        settings.block = WholeNumber(json["block"], "block");
    }
    // The two lengths exclude each other. When neither is given, the settings keep their default
    // of one second.
    if (json.contains("seconds") && json.contains("frames")) {
        throw UsageError("the patch gives both seconds and frames");
    }
    if (json.contains("seconds")) {
        settings.seconds = Number(json["seconds"], "seconds");
    }
    if (json.contains("frames")) {
        // frames has its own integer check rather than WholeNumber, since a frame count may exceed
        // the int32_t range.
        if (!json["frames"].is_number_integer()) {
            throw UsageError("frames must be a whole number");
        }
        settings.frames = json["frames"].get<int64_t>();
    }
    if (json.contains("set")) {
        scene.sets = Texts(json["set"], "set");
    }
    if (json.contains("stream")) {
        scene.streams = Texts(json["stream"], "stream");
    }
    if (json.contains("channels")) {
        scene.channels = Texts(json["channels"], "channels");
    }
    if (json.contains("plot")) {
        scene.plot_pins = Texts(json["plot"], "plot");
    }
    return scene;
}

} // namespace

SceneText ReadPatchFile(const std::string& path) {
    // A folder opens as a stream on Linux and fails only on the first read, with a message
    // that does not name it.
    std::error_code error;
    // The error_code overload does not throw. For a missing path is_directory is false, and the
    // open below reports the failure.
    if (std::filesystem::is_directory(path, error)) {
        throw RunError(fmt::format("cannot read {}: it is a folder", path));
    }
    std::ifstream stream(path);
    if (!stream) {
        throw RunError(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
    }
    try {
        const Json json = Json::parse(stream);
        // For a bare "x.json" parent_path is empty, so its module files resolve against the
        // working directory.
        return ReadScene(json, std::filesystem::path(path).parent_path());
    } catch (const Json::parse_error& error) {
        // "[json.exception.parse_error.101] parse error at line 2, ...": keep from "parse error".
        const std::string message = error.what();
        // The + 2 skips the ']' and the space after it.
        throw UsageError(fmt::format("{}: {}", path, message.substr(message.find(']') + 2)));
    } catch (const UsageError& error) {
        // Errors from ReadScene already name their place, so only the path is added: "x.json:
        // modules[0].name must be a non-empty string".
        throw UsageError(fmt::format("{}: {}", path, error.what()));
    } catch (const std::ios_base::failure& failure) {
        throw RunError(fmt::format("cannot read {}: {}", path, failure.what()));
    }
}

} // namespace qxcli
