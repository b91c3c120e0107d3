// Writes the Turtle files of a module's LV2 bundle from the module's own descriptions. Built at
// build time with the module's sources (qx_add_plugin ... LV2) and run once on the build machine:
//
//     <generator> BUNDLE_DIR URI BINARY TTL AUDIO_PINS CV_PINS
//
// BUNDLE_DIR/manifest.ttl names the plug-in, its binary and BUNDLE_DIR/TTL, which describes the
// plug-in and its ports (QXLv2Ports.h gives the port types). Exit status 1 with a message when the
// module cannot be described or a file cannot be written.
#include "QXLv2Ports.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

// The module's entry point, linked in from the module's own sources built with this generator.
extern "C" ModuleDescriptor* QX_CALL QXModuleEntry(HostCallback hostCallback);

namespace {

// Only '"', '\\' and newline are escaped; every other byte, carriage return included, is copied as
// is. For example, Say "hi" becomes "Say \"hi\"".
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + "\"";
}

// A Turtle decimal ("10.0", "-5.0"): a plain number with a point, whatever the value.
std::string Decimal(double value) {
    // "%.9g" keeps up to nine significant digits. 10 prints "10" and becomes "10.0", 0.5 stays
    // "0.5", and text containing 'e' or 'n' (exponent form, inf, nan) is left as printed.
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string decimal = text;
    if (decimal.find_first_of(".en") == std::string::npos) {
        decimal += ".0";
    }
    return decimal;
}

// LV2_PORT_CONTROL, and any value outside the three enumerators, falls through to the return after
// the switch.
const char* TypeOf(const QXLv2Port& port) {
    switch (port.kind) {
    case LV2_PORT_AUDIO:
        return "lv2:AudioPort";
    case LV2_PORT_CV:
        return "lv2:CVPort";
    case LV2_PORT_CONTROL:
        break;
    }
    return "lv2:ControlPort";
}

// `index` is the port's position in module.ports, not its pin, which is the order the adapter
// numbers ports in. Each optional property opens with " ;" so the last one written needs no
// terminator before "]", and signal ports stop after their name.
void WritePort(std::ostream& ttl, const QXLv2Port& port, size_t index) {
    ttl << "[\n        a " << (port.direction == DIR_IN ? "lv2:InputPort" : "lv2:OutputPort")
        << " , " << TypeOf(port) << " ;\n"
        << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol " << Quoted(port.symbol) << " ;\n"
        << "        lv2:name " << Quoted(port.name);
    if (port.kind == LV2_PORT_CONTROL) {
        if (port.has_default) {
            ttl << " ;\n        lv2:default " << Decimal(port.default_value);
        }
        if (port.has_range) {
            ttl << " ;\n        lv2:minimum " << Decimal(port.minimum) << " ;\n        lv2:maximum "
                << Decimal(port.maximum);
        }
        switch (port.datatype) {
        case DT_FLOAT:
            // qx:volt is the unit PluginTurtle defines under the plug-in's URI.
            ttl << " ;\n        units:unit qx:volt";
            break;
        case DT_ENUM:
            ttl << " ;\n        lv2:portProperty lv2:integer , lv2:enumeration";
            for (size_t entry = 0; entry < port.entries.size(); ++entry) {
                // Each entry's value is its index, so "Off,On" writes Off as 0.0 and On as 1.0,
                // matching the 0 to n-1 range.
                ttl << " ;\n        lv2:scalePoint [ rdfs:label " << Quoted(port.entries[entry])
                    << " ; rdf:value " << Decimal(static_cast<double>(entry)) << " ]";
            }
            break;
        case DT_BOOL:
            ttl << " ;\n        lv2:portProperty lv2:toggled";
            break;
        case DT_INT:
            ttl << " ;\n        lv2:portProperty lv2:integer";
            break;
        default:
            break;
        }
    }
    ttl << "\n    ]";
}

std::string PluginTurtle(const QXLv2Module& module, const std::string& uri) {
    std::ostringstream ttl;
    // The qx prefix is the plug-in URI followed by '#', so qx:volt expands to that URI with
    // "#volt" appended.
    ttl << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        << "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
        << "@prefix qx: <" << uri << "#> .\n\n"
        << "# Written at build time from the module's descriptions; 1.0 in a sample is 10 V.\n"
        << "qx:volt\n    a units:Unit ;\n    rdfs:label \"volts\" ;\n"
        << "    units:symbol \"V\" ;\n    units:render \"%f V\" .\n\n"
        << "<" << uri << ">\n    a lv2:Plugin ;\n"
        << "    doap:name " << Quoted(module.name) << " ;\n";
    if (!module.about_text.empty()) {
        ttl << "    rdfs:comment " << Quoted(module.about_text) << " ;\n";
    }
    ttl << "    lv2:port ";
    // All ports form one comma-separated lv2:port object list, closed by the " ." after the loop.
    for (size_t index = 0; index < module.ports.size(); ++index) {
        ttl << (index ? " , " : "");
        WritePort(ttl, module.ports[index], index);
    }
    ttl << " .\n";
    return ttl.str();
}

std::string ManifestTurtle(const std::string& uri, const std::string& binary,
                           const std::string& plugin_ttl) {
    // The binary and plug-in TTL are written as relative IRIs, which Turtle resolves against
    // manifest.ttl's own location in the bundle.
    return "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
           "<" +
           uri + ">\n    a lv2:Plugin ;\n    lv2:binary <" + binary + "> ;\n    rdfs:seeAlso <" +
           plugin_ttl + "> .\n";
}

// Binary mode keeps "\n" unchanged on Windows. Closing before the check lets a failed flush, like
// a failed open, show in the stream's state.
bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.close();
    if (!file) {
        std::cerr << "cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2, unlike the 1 used for description or write failures.
    if (argc != 7) {
        std::cerr << "usage: " << argv[0] << " BUNDLE_DIR URI BINARY TTL AUDIO_PINS CV_PINS\n";
        return 2;
    }
    const std::string bundle = argv[1];
    const std::string uri = argv[2];
    // No host: the module answers its descriptions without calling one.
    ModuleDescriptor* descriptor = QXModuleEntry(nullptr);
    if (!descriptor) {
        std::cerr << "the module could not be created\n";
        return 1;
    }
    QXLv2Module module;
    std::string error;
    // Describe copies every string it keeps, so the module can be closed here, whether or not the
    // description succeeded and before any file is written.
    const bool described = QXLv2Describe(descriptor, argv[5], argv[6], &module, &error);
    descriptor->dispatcher(descriptor, DISPATCH_CLOSE, 0, 0, nullptr, 0.0f);
    if (!described) {
        std::cerr << uri << ": " << error << "\n";
        return 1;
    }
    // The manifest is written first, and && skips the plug-in file once a write fails. argv[4]
    // serves both as the manifest's rdfs:seeAlso and as the file name.
    const bool written =
        WriteFile(bundle + "/manifest.ttl", ManifestTurtle(uri, argv[3], argv[4])) &&
        WriteFile(bundle + "/" + argv[4], PluginTurtle(module, uri));
    return written ? 0 : 1;
}
