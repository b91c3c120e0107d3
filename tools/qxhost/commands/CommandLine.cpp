// qxhost's command line: parsed whole first, then one command run (commands/*.h), whose answer
// is qxhost's exit code; an error thrown on the way ends as one line and an exit code (Main).
#include "qxhost/CommandLine.h"
#include "Errors.h"
#include "Info.h"
#include "Play.h"
#include "RenderScene.h"
#include "ValidateCommand.h"
#include "scene/Limits.h"
#include "scene/PatchFile.h"
#include "scene/Session.h"
#include "sound/OutputFormats.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fmt/format.h>
#include <qxvalidate/Validate.h>

namespace qxcli {
namespace {

// The description CLI::App is built with in Run, so app.help() shows it above the command list for
// a bare `qxhost` and for `qxhost help`.
constexpr const char* OVERVIEW =
    "qxhost runs plug-in modules outside a modular host: it describes a plug-in (info), renders\n"
    "one module (render) or a patch of connected modules (patch) into sound files, plots and a\n"
    "summary of what the modules told the host, and checks a plug-in against the host's rules\n"
    "(validate). `qxhost COMMAND --help` or `qxhost help COMMAND` tells more, with an example.\n"
    "A plug-in is named by its file; a bare name is a file in the current folder.";

// Set as the top-level footer in AddCommands, so it follows the command list in the overview help.
constexpr const char* SCALE_AND_EXITS =
    "Values on pins follow the modules' own scale: 1.0 stands for 10 V (the pins' default and "
    "range texts are in volts).\n"
    "Exit codes: 0 done; 1 a file could not be read, loaded or written, or a validation check "
    "failed; 2 a usage error; 130 or 143 a render stopped by SIGINT or SIGTERM.";

// Filled by AddRenderOptions for render and patch. Play fills only seconds, sets and streams,
// through its own options. An unset optional leaves the patch file's value in place
// (ApplySettings).
struct RenderOptions { // render, patch and play
    std::optional<double> rate;
    std::optional<int32_t> block;
    std::optional<double> seconds;
    std::optional<int64_t> frames;
    std::vector<std::string> sets;
    std::vector<std::string> streams;
    bool check_buffers = false;
    bool all_messages = false;
    OutputRequest outputs;
};

// Options that each occurrence gives one value, repeatable.
CLI::Option* AddRepeated(CLI::App* command, const std::string& name,
                         std::vector<std::string>& values, const std::string& help) {
    // TakeAll keeps every occurrence, and expected(1) with allow_extra_args(false) gives each
    // occurrence exactly one word. In `--set A=1 B=2`, B=2 is therefore not taken as a second
    // value of --set.
    return command->add_option(name, values, help)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->expected(1)
        ->allow_extra_args(false);
}

void AddRenderOptions(CLI::App* command, RenderOptions& options) {
    command->add_option(
        "--rate", options.rate,
        fmt::format("Sample rate in Hz, {} to {} (default 44100)", MIN_RATE, MAX_RATE));
    command->add_option("--block", options.block,
                        fmt::format("Block size in samples, 1 to {} (default 1024)", MAX_BLOCK));
    CLI::Option* seconds =
        command->add_option("--seconds", options.seconds, "Length of the render (default 1 s)");
    CLI::Option* frames =
        command->add_option("--frames", options.frames, "Length of the render in samples");
    // Giving both --seconds and --frames is a CLI11 parse error, which Run turns into a
    // UsageError.
    seconds->excludes(frames);
    AddRepeated(command, "--set", options.sets,
                "An input takes VALUE (a number, or a list entry's name) from TIME on: samples, "
                "or with ms or s (default 0); repeatable")
        ->type_name("PIN=VALUE[@TIME]");
    AddRepeated(command, "--stream", options.streams,
                "An input streams sine:HZ[:AMP], ramp:FROM:TO, noise[:SEED] or "
                "wav:FILE[:CHANNEL] (channel from 1, default 1; resampled to --rate where it "
                "differs, except in the Windows build) from TIME on; repeatable")
        ->type_name("PIN=SIGNAL[@TIME]");
    command
        ->add_option("-o,--output", options.outputs.sound,
                     "Sound file, one channel per output pin, in the format its name asks for "
                     "(.wav, .flac, .aif/.aiff; the Windows build writes .wav only); - writes "
                     "WAV to standard output and the summary to standard error")
        ->type_name("FILE");
    // The lambda runs during parsing and writes through a reference to `options`. That object
    // lives in the Request that Run keeps until parsing and the command are done.
    command
        ->add_option_function<std::string>(
            "--bit-depth",
            [&options](const std::string& text) { options.outputs.depth = ParseBitDepth(text); },
            "Samples in the sound file: 16 or 24-bit integers, or 32f, 32-bit floats (default "
            "32f; FLAC 24)")
        ->type_name("16|24|32f");
    CLI::Option* plot =
        command
            ->add_option("--plot", options.outputs.plot,
                         "Image of the inputs and outputs over time: .png (drawn by gnuplot) or "
                         ".svg (the Windows build writes .svg only)")
            ->type_name("FILE");
    // --plot-window without --plot is a parse error, because needs(plot) ties it to the option
    // object created above.
    command
        ->add_option("--plot-window", options.outputs.plot_window,
                     "Stretch of the render to plot (times as for --set; default: all of it)")
        ->type_name("START:LENGTH")
        ->needs(plot);
    command->add_flag("--json", options.outputs.json, "Print the summary as JSON");
    command->add_flag("--check-buffers", options.check_buffers,
                      "Report output samples a module leaves unwritten or writes outside its "
                      "block, and requests that break the interface's rules (costs time)");
    command->add_flag("--all-messages", options.all_messages,
                      "List every status message and sleep request (default: the first " +
                          std::to_string(LISTED_MESSAGES) + " of each, and counts)");
}

// The command line's settings take the place of the patch file's.
void ApplySettings(const RenderOptions& options, RenderSettings& settings) {
    // Rate and block replace the file's values only when given.
    if (options.rate) {
        settings.rate = *options.rate;
    }
    if (options.block) {
        settings.block = *options.block;
    }
    // The two flags are copied unconditionally. Since an unset flag is false, a patch file's true
    // check_buffers or all_messages is turned off unless the flag is repeated on the command line.
    settings.check_buffers = options.check_buffers;
    settings.all_messages = options.all_messages;
    // The length is replaced as a pair. For example, `--frames 4800` over a file that sets seconds
    // 2 leaves frames 4800 and seconds empty, so the file's length does not survive alongside the
    // new one.
    if (options.seconds || options.frames) {
        settings.seconds = options.seconds;
        settings.frames = options.frames;
    }
}

// Each entry is NAME=FILE split at the first '='. It must have text after the '=' and a NAME that
// matches a patch module. The first module of that name gets the file, and a later entry for the
// same name overwrites an earlier one.
void ReplacePluginFiles(const std::vector<std::string>& replacements, SceneText& scene) {
    for (const std::string& replacement : replacements) {
        const size_t equals = replacement.find('=');
        const std::string name = replacement.substr(0, equals);
        const auto module =
            std::find_if(scene.modules.begin(), scene.modules.end(),
                         [&](const ModuleText& candidate) { return candidate.name == name; });
        // With no '=', substr(0, npos) took the whole text as the name; this check rejects it
        // anyway, like an empty FILE or an unknown NAME.
        if (equals == std::string::npos || equals + 1 == replacement.size() ||
            module == scene.modules.end()) {
            throw UsageError("--plugin " + replacement + ": not NAME=FILE with a module's NAME");
        }
        module->file = replacement.substr(equals + 1);
    }
}

// CLI11 takes an unknown first word for a stray argument and answers that a subcommand is
// required; the user misspelt a command and should hear which ones there are.
void CheckCommand(const CLI::App& app, int argc, char** argv) {
    // No words, or a first word starting with '-' such as --version or --help, is left to CLI11.
    if (argc < 2 || argv[1][0] == '-') {
        return;
    }
    std::vector<std::string> names;
    // An empty filter returns every subcommand. The loop collects their names while looking for
    // argv[1].
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->get_name() == argv[1]) {
            return;
        }
        names.push_back(command->get_name());
    }
    // AddCommands declares five commands, so `names` is never empty here. The message reads, for
    // example, "the commands are info, render, patch, play and validate".
    const std::string last = names.back();
    names.pop_back();
    throw UsageError(fmt::format("unknown command '{}'; the commands are {} and {}", argv[1],
                                 fmt::join(names, ", "), last));
}

// What the command line asks for, as the parser fills it.
struct Request {
    // Commands share these fields: info, render, patch and play all read `file`, while host_pins
    // is set only by render.
    std::string file; // the plug-in file, or the patch file
    bool info_json = false;
    RenderOptions render;
    // Stays empty unless given; it passes into the single module's ModuleText in SceneOf.
    std::optional<int32_t> host_pins;
    std::vector<std::string> plugin_files; // --plugin NAME=FILE
    PlayRequest play;
    // Raw --connect values; Run strips empty names before copying them into play.connect.
    std::vector<std::string> connect_ports;
    ValidateRequest validate;
};

void AddPlay(CLI::App& app, Request& request) {
    CLI::App* play = app.add_subcommand(
        "play", "Play a module or a patch live as a JACK client; lines on standard input such as "
                "Pan=0.3 change its inputs while it plays");
    play->add_option("MODULE|PATCH", request.file, "Plug-in file, or patch file (.json)")
        ->required();
    AddRepeated(play, "--plugin", request.plugin_files, "Load the patch's module NAME from FILE")
        ->type_name("NAME=FILE");
    play->add_option("--seconds", request.render.seconds,
                     "Stop after this long (default: when stopped)");
    AddRepeated(play, "--set", request.render.sets,
                "An input takes VALUE from TIME on, as for render")
        ->type_name("PIN=VALUE[@TIME]");
    AddRepeated(play, "--stream", request.render.streams, "An input streams SIGNAL, as for render")
        ->type_name("PIN=SIGNAL[@TIME]");
    // Takes zero or more comma-separated port names, so both `--connect` and `--connect=a,b` are
    // accepted. allow_extra_args(false) stops the following words from being read as ports.
    play->add_option("--connect", request.connect_ports,
                     "Connect the outputs to the sound card's playback ports, or to PORTS in order")
        ->expected(0, -1)
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("[=PORTS]");
    AddRepeated(play, "--input", request.play.inputs,
                "PIN streams from a JACK input port of its name, connected from PORT if given; "
                "repeatable")
        ->type_name("PIN[=PORT]");
    play->add_option("--changes", request.play.changes_file,
                     "Timed changes from a file, one PIN=VALUE@TIME per line, as for --set")
        ->type_name("FILE");
    play->add_option("--name", request.play.client_name, "JACK client name (default qxhost)");
    play->add_flag("--check-realtime", request.play.check_realtime,
                   "Watch the audio callback for heap, lock, wait and I/O calls and report them");
    play->add_flag("--json", request.play.json, "Print the summary as JSON");
    play->footer("Example, without a sound card:\n  jackd -d dummy -r 48000 -p 64 &\n  qxhost play "
                 "examples/demo.json --connect");
}

// Validate's options go straight into the ValidateRequest that RunValidate receives.
void AddValidate(CLI::App& app, ValidateRequest& request) {
    CLI::App* validate =
        app.add_subcommand("validate", "Check that plug-ins keep the host's rules");
    // Windows builds would read "/path/Module.dll" as an option.
    validate->allow_windows_style_options(false);
    // FILE is not marked required here, unlike info, render, patch and play.
    validate->add_option("FILE", request.files, "Plug-in files");
    validate->add_option("--seed", request.seed,
                         "Seed of every random choice (default: a new one, printed)");
    AddRepeated(validate, "--check", request.options.checks,
                "Run only the checks of this name or glob (repeatable; --list-checks)")
        ->type_name("NAME");
    AddRepeated(validate, "--skip", request.options.skip,
                "Leave out the checks of this name or glob (repeatable)")
        ->type_name("NAME");
    validate->add_flag("--list-checks", request.list_checks,
                       "Print every check with what it establishes, and stop");
    // Alone, as in render and info: the JSON on standard output.
    validate
        ->add_option("--json", request.json,
                     "Print the report as JSON (the text then goes to standard error), or write "
                     "it to FILE")
        ->type_name("[FILE]")
        ->expected(0, 1)
        ->default_str("-");
    validate
        ->add_option("--junit", request.junit,
                     "Write the report as JUnit XML to this file, - for standard output")
        ->type_name("FILE");
    validate->add_flag("-v,--verbose", request.options.verbose,
                       "Say what each passed check covered");
    // PositiveNumber rejects 0 and negative timeouts at parse time. --budget below uses the same
    // rule.
    validate
        ->add_option("--timeout", request.options.timeout_seconds,
                     "Seconds a check may run before it fails (default 30)")
        ->check(CLI::PositiveNumber);
    validate->add_flag("--in-process", request.options.in_process,
                       "Run every check in this process, for a debugger: a crash or hang is "
                       "not caught");
    validate
        ->add_option("--budget", request.options.budget_ns_per_sample,
                     "Fail a check whose process calls take more than this many nanoseconds "
                     "per sample on average")
        ->check(CLI::PositiveNumber)
        ->type_name("NS");
    // A --repeat outside 1 to 1000000 is a parse error, and so becomes a usage error.
    validate->add_option("--repeat", request.options.repeat, "Run every check N times (default 1)")
        ->check(CLI::Range(1, 1000000));
    validate->add_flag("--randomise", request.options.randomise,
                       "Shuffle the checks' order in every round and give rounds after the "
                       "first new seeds drawn from the seed");
    validate->add_flag("--memcheck", request.memcheck,
                       "Run the checks once more under valgrind's memcheck and fail on its "
                       "errors (Linux, with valgrind installed)");
    validate->footer("Example:\n  qxhost validate Module.dll --seed 2026");
}

// Declares every command and its options; parsing fills the request.
void AddCommands(CLI::App& app, Request& request) {
    // Each command also sets its own footer with an example.
    app.footer(SCALE_AND_EXITS);
    app.set_version_flag("--version", std::string("qxhost ") + QX_VERSION);
    // Exactly one command is required. CheckCommand has already rejected an unknown first word
    // before parsing reaches this rule.
    app.require_subcommand(1);
    // Windows builds would read "/path/Module.dll" as an option; paths may be Unix paths there.
    app.allow_windows_style_options(false);

    CLI::App* info = app.add_subcommand("info", "Describe a plug-in and its pins");
    info->add_option("FILE", request.file, "Plug-in file")->required();
    info->add_flag("--json", request.info_json, "Print the description as JSON");
    info->footer("Example:\n  qxhost info Module.dll --json");

    CLI::App* render = app.add_subcommand("render", "Run one module and write its outputs");
    render->add_option("FILE", request.file, "Plug-in file")->required();
    // Only render offers --host-pins; patch files name their modules' files themselves.
    render->add_option("--host-pins", request.host_pins,
                       "Pin count the host reports (default: the pins the module describes)");
    AddRenderOptions(render, request.render);
    render->footer(
        "Examples:\n"
        "  qxhost render Module.dll --set Pan=0.25 --stream Audio_In=sine:441 -o out.wav "
        "--plot out.svg\n"
        "  qxhost render Module.qxm --set Freq=0.2 --seconds 2 -o - | sox -t wav - -n stat");

    CLI::App* patch =
        app.add_subcommand("patch", "Run several connected modules (pins are named MODULE.PIN)");
    patch->add_option("PATCH", request.file, "Patch file (JSON, see docs/patch-format.md)")
        ->required();
    AddRepeated(patch, "--plugin", request.plugin_files, "Load module NAME from FILE; repeatable")
        ->type_name("NAME=FILE");
    AddRenderOptions(patch, request.render);
    patch->footer("Example:\n  qxhost patch examples/demo.json -o demo.flac --bit-depth 24 --plot "
                  "demo.png");

    AddPlay(app, request);
    AddValidate(app, request.validate);
}

// The scene that render, patch and play run: one module, or a patch file's, with the command
// line's settings and changes over the file's.
SceneText SceneOf(const Request& request, bool patch_file) {
    // A single plug-in becomes a one-module scene with an empty module name. A patch file is read
    // and then has its --plugin replacements applied.
    SceneText scene;
    if (!patch_file) {
        scene.modules.push_back({"", request.file, request.host_pins});
    } else {
        scene = ReadPatchFile(request.file);
        ReplacePluginFiles(request.plugin_files, scene);
    }
    const RenderOptions& options = request.render;
    // Command-line sets and streams are appended after the file's own, in the order given.
    ApplySettings(options, scene.settings);
    scene.sets.insert(scene.sets.end(), options.sets.begin(), options.sets.end());
    scene.streams.insert(scene.streams.end(), options.streams.begin(), options.streams.end());
    return scene;
}

// Requires a name longer than ".json" with that exact lower-case ending. "demo.JSON" and a bare
// ".json" are both treated as plug-in files. Only play uses this; render and patch are chosen by
// command name.
bool IsPatchFile(const std::string& file) {
    return file.size() > 5 && file.compare(file.size() - 5, 5, ".json") == 0;
}

// Bare `qxhost` and `qxhost help` print the overview, `qxhost help COMMAND` a command's help.
int PrintHelp(const CLI::App& app, int argc, char** argv) {
    // For `qxhost help render`, shifting argv by one makes "render" the word that CheckCommand
    // checks. An unknown name throws UsageError before get_subcommand could return nothing, and
    // words after the command name are ignored.
    if (argc > 2) {
        CheckCommand(app, argc - 1, argv + 1);
        fmt::print("{}", app.get_subcommand(argv[2])->help("qxhost"));
    } else {
        fmt::print("{}", app.help());
    }
    return 0;
}

int Run(int argc, char** argv) {
    CLI::App app(OVERVIEW, "qxhost");
    Request request;
    AddCommands(app, request);
    // "help" is not a declared subcommand, so it is handled before CheckCommand, which would
    // otherwise reject it.
    if (argc == 1 || std::string(argv[1]) == "help") {
        return PrintHelp(app, argc, argv);
    }
    // Runs before parsing so a misspelt command gets the list of commands instead of CLI11's
    // "subcommand required" message.
    CheckCommand(app, argc, argv);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& help_or_version) {
        return app.exit(help_or_version); // prints them
    } catch (const CLI::ParseError& error) {
        // Any other parse failure becomes a UsageError, so Main prints it as one line and returns
        // EXIT_USAGE_ERROR.
        throw UsageError(error.what());
    }

    // info and validate do not build a scene. play builds one from the file's extension.
    // Everything else reaching the end is render or patch.
    if (app.got_subcommand("info")) {
        return RunInfo(request.file, request.info_json);
    }
    if (app.got_subcommand("validate")) {
        return RunValidate(request.validate);
    }
    if (app.got_subcommand("play")) {
        // count() is nonzero for a bare --connect too, so play.connect is set (possibly to an
        // empty list) whenever the option appears. Otherwise it keeps PlayRequest's default.
        if (app.get_subcommand("play")->count("--connect") > 0) {
            // A bare --connect arrives as one empty name.
            std::vector<std::string>& ports = request.connect_ports;
            ports.erase(std::remove(ports.begin(), ports.end(), ""), ports.end());
            request.play.connect = ports;
        }
        return RunPlay(SceneOf(request, IsPatchFile(request.file)), request.play);
    }
    // Plots are titled with the file named on the command line, the plug-in or the patch file.
    request.render.outputs.plot_title = request.file;
    return RunRender(SceneOf(request, app.got_subcommand("patch")), request.render.outputs);
}

} // namespace

int Main(int argc, char** argv) {
    // Checked before any parsing, so a validator child process's arguments never reach CLI11.
    if (const std::optional<int> code = qxvalidate::RunIsolatedCheckIfAsked(argc, argv)) {
        return *code; // a check the validator runs in a process of its own (Windows)
    }
    try {
        return Run(argc, argv);
    } catch (const UsageError& error) {
        fmt::print(stderr, "qxhost: error: {}\n", error.what());
        return EXIT_USAGE_ERROR;
    } catch (const std::exception& error) {
        // RunError, the host's HostError, and whatever a module's misbehaviour raises in it.
        fmt::print(stderr, "qxhost: error: {}\n", error.what());
        return EXIT_RUN_ERROR;
    }
}

} // namespace qxcli
