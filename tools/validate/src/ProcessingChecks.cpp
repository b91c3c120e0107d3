// Processing at every sample rate and block size a host may choose: every output sample of a
// block written, none outside it, and no NaN or infinity for inputs within their ranges.
#include "Checks.h"
#include "ModuleSession.h"
#include "PinModel.h"

#include <sstream>

namespace qxvalidate {
namespace {

// Fixed block sizes starting at a single sample; RANDOM_BLOCK_SIZES more, up to
// LARGEST_RANDOM_BLOCK_SIZE, are drawn per sweep.
const int32_t BLOCK_SIZES[] = {1, 2, 17, 64, 256, 1000, 1024, 1536, 4096};
constexpr int RANDOM_BLOCK_SIZES = 3;
constexpr int32_t LARGEST_RANDOM_BLOCK_SIZE = 6000;
constexpr int BLOCKS = 4;

std::string FaultText(const OutputFault& fault, const std::vector<PinProperties>& pins,
                      const std::string& setting) {
    std::ostringstream text;
    text << PinLabel(pins, fault.pin) << ": ";
    // The fault's index is an element of the whole buffer, so subtracting the offset gives the
    // sample within the block: index 70 at offset 64 is sample 6.
    const int32_t position = fault.index - fault.offset;
    switch (fault.kind) {
    case OutputFault::UNWRITTEN:
        text << "sample " << position << " of the block left unwritten";
        break;
    case OutputFault::NOT_FINITE:
        text << "sample " << position << " of the block is " << SampleText(fault.value);
        break;
    case OutputFault::OUTSIDE_BLOCK:
        text << "buffer element " << fault.index << " written, outside the block";
        break;
    }
    text << " (" << setting << "; block of " << fault.frames << " at offset " << fault.offset
         << ", clock " << fault.clock << ")";
    return text.str();
}

// Runs the sweep and reports the faults of the kinds the check looks at; answers the number of
// settings swept.
int Sweep(CheckContext& context, const char* stream, bool (*wanted)(OutputFault::Kind),
          Findings& findings) {
    Random random(context.seed, stream);
    // With 7 rates and 12 sizes, the sweep runs 84 sessions.
    std::vector<int32_t> sizes(std::begin(BLOCK_SIZES), std::end(BLOCK_SIZES));
    for (int i = 0; i < RANDOM_BLOCK_SIZES; ++i) {
        sizes.push_back(random.Between(1, LARGEST_RANDOM_BLOCK_SIZE));
    }
    int settings = 0;
    for (const float rate : SampleRateGrid()) {
        for (const int32_t size : sizes) {
            SessionOptions options;
            options.sample_rate = rate;
            options.block_size = size;
            // Each session starts at a random clock below 2^20.
            options.start_clock = random.Below(1u << 20);
            ModuleSession session(*context.library, options);
            const std::vector<PinModel> pins = ModelPins(session.Pins());
            session.Open();
            // Every other setting streams its inputs; the others hold static values and change
            // one in the middle of the first block.
            const bool streams = settings % 2 == 0;
            SetAllInputs(session, pins, random, session.Clock(), streams);
            if (!streams) {
                ChangeOneInput(session, pins, random, session.Clock() + random.Below(size));
            }
            for (int block = 0; block < BLOCKS; ++block) {
                // The first two blocks are full-length and the last two 1 to size samples. Odd
                // blocks go to a random offset that still fits the capacity: capacity 128 and 50
                // frames allow offsets 0 to 78.
                const int32_t frames = block < 2 ? size : random.Between(1, size);
                const int32_t offset =
                    block % 2 == 1 ? random.Between(0, session.Capacity() - frames) : 0;
                session.RunBlock(frames, offset);
            }
            std::ostringstream setting;
            setting << rate << " Hz, block size " << size;
            // Only faults of the kinds `wanted` accepts are reported, each with its setting
            // appended.
            for (const OutputFault& fault : session.Faults()) {
                if (wanted(fault.kind)) {
                    findings.Add(FaultText(fault, session.Pins(), setting.str()));
                }
            }
            ++settings;
        }
    }
    return settings;
}

} // namespace

// A static local built on first use and shared by both checks and their summary texts.
const std::vector<float>& SampleRateGrid() {
    static const std::vector<float> rates = {8000.0f,  22050.0f,  44100.0f, 48000.0f,
                                             96000.0f, 192000.0f, 1234.5f};
    return rates;
}

std::string CheckBuffers(CheckContext& context, Findings& findings) {
    // Reports UNWRITTEN and OUTSIDE_BLOCK faults, drawing from its own "buffers" random stream.
    const int settings = Sweep(
        context, "buffers", [](OutputFault::Kind kind) { return kind != OutputFault::NOT_FINITE; },
        findings);
    // Counts the fixed plus random block sizes, for example 12, even if a random size repeats
    // another.
    return std::to_string(settings) + " settings of " + std::to_string(SampleRateGrid().size()) +
           " sample rates and " + std::to_string(std::size(BLOCK_SIZES) + RANDOM_BLOCK_SIZES) +
           " block sizes, blocks at offsets";
}

std::string CheckFiniteOutput(CheckContext& context, Findings& findings) {
    // Reruns the sweep on the "finite-output" stream, so its random sizes, clocks and inputs
    // differ from the buffer check's, and keeps only NOT_FINITE faults.
    const int settings = Sweep(
        context, "finite-output",
        [](OutputFault::Kind kind) { return kind == OutputFault::NOT_FINITE; }, findings);
    return std::to_string(settings) + " settings, inputs streaming or static within their ranges";
}

} // namespace qxvalidate
