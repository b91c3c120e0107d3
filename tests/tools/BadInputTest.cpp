// Bad input: each case ends with one line on standard error, the documented exit code, nothing
// on standard output and no output file, not even a partial one.
#include "QxhostRun.h"

#include <gmock/gmock.h>

namespace qxhost_test {
namespace {

// These are the exit codes the program must give: 2 for a bad command line or patch, 1 for a
// failure while running.
constexpr int USAGE = 2;
constexpr int RUN = 1;

// Arguments may name "{panner}", "{clock}" and "{text}" (a file that is no plug-in); a patch
// case writes `patch` to bad.json first, with the same names replaced.
struct BadInput {
    const char* label;
    std::vector<std::string> arguments;
    int exit_code;
    const char* message; // a regular expression the message must contain
    // Without a patch, no bad.json is written.
    const char* patch = nullptr;
};

// The label is printed in place of the raw bytes gtest would otherwise show for a failing
// parameter.
std::ostream& operator<<(std::ostream& stream, const BadInput& input) {
    return stream << input.label;
}

// This fragment replaces "MODULES" in a patch. It itself holds {clock} and {panner}, which are
// filled in afterwards.
const std::string TWO_MODULES = R"("modules": [{"name": "clock", "file": "{clock}"},
                                               {"name": "panner", "file": "{panner}"}])";

// Each message is a regular expression, so `+`, `(`, `[` and `.` are escaped. Cases that name
// /nonexistent/Module.so show that a check comes before loading: were the plug-in loaded first,
// they would end with the load error and exit code 1. With no length given, the render is 44100
// frames, so 1.5 s lies at sample 66150. Adjacent literals such as R"({)" "MODULES" R"(, ...})"
// join into one patch around the fragment.
const BadInput BAD_INPUTS[] = {
    // The command line.
    {"HelpOnAnUnknownCommand",
     {"help", "rendr"},
     USAGE,
     "unknown command 'rendr'; the commands are info, render, patch, play and validate"},
    {"UnknownCommand",
     {"rendr", "{panner}"},
     USAGE,
     "unknown command 'rendr'; the commands are info, render, patch, play and validate"},
    {"UnknownOption", {"render", "{panner}", "--loud"}, USAGE, "--loud"},
    {"SecondsAndFrames",
     {"render", "{panner}", "--seconds", "1", "--frames", "9"},
     USAGE,
     "excludes"},
    {"ZeroFrames", {"render", "{panner}", "--frames", "0"}, USAGE, "0 frames does not fit"},
    {"NegativeRate", {"render", "{panner}", "--rate", "-44100"}, USAGE, "sample rate must be"},
    {"ZeroBlock", {"render", "{panner}", "--block", "0"}, USAGE, "block size must be"},
    // Numbers are checked against their ranges before any plug-in is loaded.
    {"RateTooHigh",
     {"render", "/nonexistent/Module.so", "--rate", "1e300"},
     USAGE,
     "the sample rate must be from 1 to 1000000 Hz, not 1e\\+300"},
    {"RateBelowOneHertz",
     {"render", "/nonexistent/Module.so", "--rate", "0.4"},
     USAGE,
     "the sample rate must be from 1 to 1000000 Hz, not 0.4"},
    {"BlockPastTheIntRange",
     {"render", "/nonexistent/Module.so", "--block", "2147483647"},
     USAGE,
     "the block size must be from 1 to 65536 samples, not 2147483647"},
    {"BlockLongerThanTheLimit",
     {"render", "/nonexistent/Module.so", "--block", "100000000", "--frames", "10"},
     USAGE,
     "the block size must be from 1 to 65536 samples, not 100000000"},
    {"HostPinsPastTheLimit",
     {"render", "/nonexistent/Module.so", "--host-pins", "100000000"},
     USAGE,
     "the host pin count must be from 0 to 256, not 100000000"},
    {"WindowWithoutPlot", {"render", "{panner}", "--plot-window", "0:1s"}, USAGE, "requires"},
    // Pins, values and times.
    {"UnknownPinName",
     {"render", "{panner}", "--set", "Balance=0.2"},
     USAGE,
     "set 'Balance=0.2': DI_Dodera_Ravori has no pin 'Balance'; its pins: Audio_In, "
     "Volume \\+/-10"},
    {"PinIndexPastTheLast", {"render", "{panner}", "--set", "6=1"}, USAGE, "has no pin 6"},
    {"ValueDoesNotParse",
     {"render", "{panner}", "--set", "Pan=left"},
     USAGE,
     "'left' is not a number"},
    {"NoEquals", {"render", "{panner}", "--set", "Pan"}, USAGE, "is not PIN=VALUE"},
    {"UnknownListEntry",
     {"render", "{panner}", "--set", "Mode=Loud"},
     USAGE,
     "'Loud' is not an entry of Mode \\(Balanced, Peak, Analogue\\)"},
    {"SetAnOutput", {"render", "{panner}", "--set", "Left=1"}, USAGE, "Left is an output"},
    {"StreamIntoAList",
     {"render", "{panner}", "--stream", "Mode=sine:1"},
     USAGE,
     "Mode is a list pin: it takes values, not streams"},
    {"UnknownSignal",
     {"render", "{panner}", "--stream", "Pan=saw:2"},
     USAGE,
     "'saw:2' is not a signal"},
    {"SignalArgumentDoesNotParse",
     {"render", "{panner}", "--stream", "Pan=sine:fast"},
     USAGE,
     "'fast' is not a number"},
    {"TimeBeyondTheRender",
     {"render", "{panner}", "--frames", "100", "--set", "Pan=0.5@100"},
     USAGE,
     "time 100 \\(sample 100\\) lies beyond the render of 100 frames"},
    {"SecondsBeyondTheRender",
     {"render", "{panner}", "--set", "Pan=0.5@1.5s"},
     USAGE,
     "sample 66150\\) lies beyond the render of 44100 frames"},
    {"TimeDoesNotParse",
     {"render", "{panner}", "--set", "Pan=0.5@soon"},
     USAGE,
     "'soon' is not a time"},
    {"NegativeTime",
     {"render", "{panner}", "--set", "Pan=0.5@-3ms"},
     USAGE,
     "'-3ms' is not a time of zero or more"},
    {"TwoChangesAtOneSample",
     {"render", "{panner}", "--set", "Pan=0.5@10", "--stream", "Pan=sine:1@10"},
     USAGE,
     "Pan \\+/-5 already changes at sample 10"},
    {"PlotWindowBeyondTheRender",
     {"render", "{panner}", "--plot", "out.png", "--plot-window", "0.5s:1s"},
     USAGE,
     "--plot-window 0.5s:1s: samples 22050 to 66150 lie beyond the render of 44100 frames"},
    // Files.
    {"MissingPlugin",
     {"render", "/nonexistent/Module.so"},
     RUN,
     "/nonexistent/Module.so: cannot load the plug-in"},
    {"NotAPlugin", {"info", "{text}"}, RUN, "cannot load the plug-in"},
    {"MissingWav",
     {"render", "{panner}", "--stream", "Audio_In=wav:missing.wav"},
     RUN,
     "stream 'Audio_In=wav:missing.wav': cannot read missing.wav"},
    {"UnreadableWav",
     {"render", "{panner}", "--stream", "Audio_In=wav:{text}"},
     RUN,
     "cannot read .*: Format not recognised"},
    {"OutputFolderMissing",
     {"render", "{panner}", "-o", "no/such/folder/out.wav"},
     RUN,
     "cannot write no/such/folder/out.wav"},
    {"PlotFolderMissing",
     {"render", "{panner}", "--plot", "no/such/folder/out.png"},
     RUN,
     "cannot write no/such/folder/out.png"},
    // Outputs are checked before any plug-in is loaded.
    {"OutputIsAFolder",
     {"render", "/nonexistent/Module.so", "-o", "io"},
     RUN,
     "cannot write io: it is a folder"},
    {"PlotIsAFolder",
     {"render", "/nonexistent/Module.so", "--plot", "io/"},
     RUN,
     "cannot write io/: it is a folder"},
    {"SameOutputTwice",
     {"render", "{panner}", "-o", "same.out", "--plot", "same.out"},
     USAGE,
     "-o same.out and --plot same.out name the same file"},
    {"SameOutputSpelledTwoWays",
     {"render", "{panner}", "-o", "same.out", "--plot", "io/../same.out"},
     USAGE,
     "-o same.out and --plot io/../same.out name the same file"},
    // Formats are told by the names, and checked before any plug-in is loaded.
    {"SoundFormatUnknown",
     {"render", "/nonexistent/Module.so", "-o", "out.mp3"},
     USAGE,
     "-o out.mp3: cannot tell the format from the name; name the file .wav, .flac, .aif or "
     ".aiff, or - for WAV on standard output"},
    {"PlotFormatUnknown",
     {"render", "/nonexistent/Module.so", "--plot", "out.jpg"},
     USAGE,
     "--plot out.jpg: cannot tell the format from the name; name the file .png or .svg"},
    {"FloatFlac",
     {"render", "/nonexistent/Module.so", "-o", "out.flac", "--bit-depth", "32f"},
     USAGE,
     "-o out.flac: FLAC stores integers only; use --bit-depth 16 or 24"},
    {"BitDepthUnknown",
     {"render", "/nonexistent/Module.so", "-o", "out.wav", "--bit-depth", "8"},
     USAGE,
     "--bit-depth 8: not 16, 24 or 32f"},
    // Patches.
    {"MissingPatch", {"patch", "missing.json"}, RUN, "cannot read missing.json"},
    {"PatchIsAFolder", {"patch", "io"}, RUN, "cannot read io: it is a folder"},
    {"MalformedJson",
     {"patch", "bad.json"},
     USAGE,
     "bad.json: parse error at line 1",
     "{\"modules\": ["},
    {"NoModules",
     {"patch", "bad.json"},
     USAGE,
     "the patch needs a list of modules",
     R"({"modules": []})"},
    {"UnknownKey",
     {"patch", "bad.json"},
     USAGE,
     "unknown key 'wires'",
     R"({"modules": [{"name": "p", "file": "{panner}"}], "wires": []})"},
    {"ModuleWithoutFile",
     {"patch", "bad.json"},
     USAGE,
     "modules\\[0\\] needs a name and a file",
     R"({"modules": [{"name": "p"}]})"},
    {"DotInModuleName",
     {"patch", "bad.json"},
     USAGE,
     R"(modules\[0\]\.name "p\.1" may hold only letters, digits, '_' and '-')",
     R"({"modules": [{"name": "p.1", "file": "{panner}"}]})"},
    // A name reaches the plot's script: one that would break out of its quotes is refused, and
    // shown escaped.
    {"LineBreakInModuleName",
     {"patch", "bad.json", "--plot", "p.png"},
     USAGE,
     R"(modules\[0\]\.name "x\\nsystem \\"touch PWNED\\"\\n#" may hold only)",
     R"({"modules": [{"name": "x\nsystem \"touch PWNED\"\n#", "file": "{panner}"}]})"},
    {"SameNameTwice",
     {"patch", "bad.json"},
     USAGE,
     "a second module named 'p'",
     R"({"modules": [{"name": "p", "file": "{panner}"}, {"name": "p", "file": "{panner}"}]})"},
    {"BlockNotANumber",
     {"patch", "bad.json"},
     USAGE,
     "block must be a whole number",
     R"({"modules": [{"name": "p", "file": "{panner}"}], "block": "big"})"},
    {"CyclicPatch",
     {"patch", "bad.json"},
     USAGE,
     "the connections form a cycle among modules a, b",
     R"({"modules": [{"name": "a", "file": "{panner}"}, {"name": "b", "file": "{panner}"}],
         "connections": [{"from": "a.Left", "to": "b.Audio_In"},
                         {"from": "b.Left", "to": "a.Audio_In"}]})"},
    {"ConnectionToAnOutput",
     {"patch", "bad.json"},
     USAGE,
     "connection clock.Clock -> panner.Left: panner.Left is not a float input",
     R"({)"
     "MODULES"
     R"(, "connections": [{"from": "clock.Clock", "to": "panner.Left"}]})"},
    {"ConnectionFromAnInput",
     {"patch", "bad.json"},
     USAGE,
     "connection clock.Freq -> panner.Audio_In: clock.Freq is not a float output",
     R"({)"
     "MODULES"
     R"(, "connections": [{"from": "clock.Freq", "to": "panner.Audio_In"}]})"},
    {"ConnectionToAnUnknownModule",
     {"patch", "bad.json"},
     USAGE,
     "no module 'mixer'",
     R"({)"
     "MODULES"
     R"(, "connections": [{"from": "clock.Clock", "to": "mixer.In"}]})"},
    {"SecondConnectionToAnInput",
     {"patch", "bad.json"},
     USAGE,
     "panner.Audio_In is already connected",
     R"({)"
     "MODULES"
     R"(, "connections": [{"from": "clock.Clock", "to": "panner.Audio_In"},
                                          {"from": "clock.Impulse", "to": "panner.Audio_In"}]})"},
    {"SetAConnectedInput",
     {"patch", "bad.json"},
     USAGE,
     "panner.Audio_In is connected",
     R"({)"
     "MODULES"
     R"(, "connections": [{"from": "clock.Clock", "to": "panner.Audio_In"}],
         "set": ["panner.Audio_In=0.5"]})"},
    {"PinWithoutModule",
     {"patch", "bad.json"},
     USAGE,
     "'Pan' is not MODULE.PIN",
     R"({)"
     "MODULES"
     R"(, "set": ["Pan=0.5"]})"},
    {"ChannelIsAnInput",
     {"patch", "bad.json"},
     USAGE,
     "channel 'panner.Pan': panner.Pan is not a float output",
     R"({)"
     "MODULES"
     R"(, "channels": ["panner.Pan"]})"},
    {"PluginForAnUnknownModule",
     {"patch", "bad.json", "--plugin", "mixer={panner}"},
     USAGE,
     "--plugin mixer=.*: not NAME=FILE with a module's NAME",
     R"({)"
     "MODULES"
     R"(})"},
};

// Every occurrence is replaced, and the search resumes after the inserted value, so a value that
// contains the name is not replaced again. For example, "a{x}b{x}" with {x} = "1" gives "a1b1".
std::string Replaced(std::string text, const std::string& name, const std::string& value) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
        text.replace(at, name.size(), value);
        at += value.size();
    }
    return text;
}

class QxhostBadInput : public QxhostTest, public ::testing::WithParamInterface<BadInput> {
protected:
    // "MODULES" must be replaced first, because its fragment brings in {clock} and {panner}.
    // {text} becomes the full path of notes.txt in the scratch folder.
    std::string Filled(std::string text) const {
        text = Replaced(text, "MODULES", TWO_MODULES);
        text = Replaced(text, "{panner}", PannerFile());
        text = Replaced(text, "{clock}", ClockFile());
        return Replaced(text, "{text}", InScratch("notes.txt"));
    }
};

TEST_P(QxhostBadInput, FailsWithOneLineAndLeavesNoFile) {
    const BadInput& input = GetParam();
    // notes.txt is written for every case, before the file listing is taken, so it never counts as
    // a file the run left behind.
    WriteFile("notes.txt", "not a plug-in\n");
    if (input.patch) {
        WriteFile("bad.json", Filled(input.patch));
    }
    std::vector<std::string> arguments;
    for (const std::string& argument : input.arguments) {
        arguments.push_back(Filled(argument));
    }
    // Every render asks for a WAV file, which must not appear.
    const bool renders = !arguments.empty() && arguments[0] != "info";
    if (renders && std::find(arguments.begin(), arguments.end(), "-o") == arguments.end()) {
        arguments.insert(arguments.end(), {"-o", "out.wav"});
    }
    // The listing is taken after the inputs are written, so the final comparison catches only
    // output, partial or plot files the run left.
    const std::vector<std::string> before = FilesIn(Scratch());

    const Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.exit_code, input.exit_code);
    EXPECT_EQ(outcome.out, "");
    ASSERT_FALSE(outcome.err.empty());
    // A single line means the only '\n' is the last character. "a\nb\n" fails, since find gives 1,
    // not 3.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    // The `^` anchors the prefix at the start of standard error. The `.*` allows text, such as a
    // file name, between the prefix and the case's message.
    EXPECT_THAT(outcome.err,
                ::testing::ContainsRegex("^qxhost: error: .*" + std::string(input.message)));
    EXPECT_EQ(FilesIn(Scratch()), before);
}

// Each test is named after its case's label.
INSTANTIATE_TEST_SUITE_P(Cases, QxhostBadInput, ::testing::ValuesIn(BAD_INPUTS),
                         [](const auto& input) { return std::string(input.param.label); });

} // namespace
} // namespace qxhost_test
