// Subnormal inputs cost no more than normal ones. A decaying signal upstream ends in subnormal
// samples (magnitudes below 2^-126, about 1.2e-38), and on x86 a multiplication with one costs
// around a hundred times a normal one unless the thread flushes them to zero, which is the
// host's choice and not the module's. So the check times the same instance on the same blocks
// with its streaming inputs filled with subnormal samples of both signs and with normal ones,
// and fails a module that takes more than twice as long on the subnormals.
//
// The machine may be shared and noisy: the two sides run in alternating rounds (their order
// drawn each round), each round gives one ratio, and the median of the rounds is compared with
// the limit, so that a slow stretch of time slows both sides of the rounds it touches. Where the
// system tells it, the time is the thread's own CPU time, so that the time other processes take
// the processor away does not count. Each side of a round processes enough blocks to last about
// half a millisecond on the normal inputs. A case over the limit must also be over it in the
// ratio of the two sides' fastest rounds, which only a round free of disturbance on both sides
// sets, and is then measured once more and fails only if that measurement is over it too: a
// burst of noise does not last two measurements, a module that is slow on subnormals is slow in
// both. The module's process entry is called
// straight through the host core with checking off, so that the host's own work per block does
// not water the ratio down.
//
// The check leaves the thread's floating-point control state alone (it belongs to the host,
// and with denormals-are-zero set there would be nothing to measure), and reports a module that
// changes it.
#include "Checks.h"
#include "PinModel.h"

#include <qxcore/Timing.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QX_VALIDATE_X86 1
#endif

namespace qxvalidate {
namespace {

constexpr int32_t BLOCK_SIZES[] = {64, 1024};
constexpr double LIMIT = 2.0;
constexpr int ROUNDS = 11;
// A measurement whose first rounds all lie beyond twice the limit ends there (and is repeated
// like any other over the limit): a module a hundred times slower on subnormals would otherwise
// take seconds per case.
constexpr int DECISIVE_ROUNDS = 3;
constexpr double ROUND_SECONDS = 0.5e-3; // normal-input work per side and round
constexpr int64_t MAX_BLOCKS = 1 << 20;
constexpr int32_t MAX_ENTRIES = 8; // entries tried per list input

// The thread's floating-point control state: MXCSR without its sticky exception flags, and on
// x86 the x87 control word.
struct FloatControl {
    uint32_t mxcsr = 0;
    uint16_t x87 = 0;

    bool operator==(const FloatControl& other) const {
        return mxcsr == other.mxcsr && x87 == other.x87;
    }
    bool operator!=(const FloatControl& other) const { return !(*this == other); }
};

constexpr uint32_t MXCSR_FLAGS = 0x3F;
constexpr uint32_t MXCSR_FLUSH = 0x8040; // flush-to-zero (bit 15), denormals-are-zero (bit 6)

FloatControl ReadControl() {
    FloatControl state;
#ifdef QX_VALIDATE_X86
    state.mxcsr = _mm_getcsr() & ~MXCSR_FLAGS;
    __asm__ volatile("fnstcw %0" : "=m"(state.x87));
#endif
    return state;
}

void WriteControl(const FloatControl& state) {
#ifdef QX_VALIDATE_X86
    _mm_setcsr(state.mxcsr);
    __asm__ volatile("fldcw %0" : : "m"(state.x87));
#else
    static_cast<void>(state);
#endif
}

std::string ControlText(const FloatControl& state) {
    std::ostringstream text;
    text << std::hex << "MXCSR 0x" << state.mxcsr << ", x87 control word 0x" << state.x87;
    return text.str();
}

float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Which inputs stream and which entry each list input holds.
struct Case {
    std::vector<int32_t> streaming;                   // float inputs fed with the test samples
    std::vector<std::pair<int32_t, int32_t>> entries; // list input, entry
    std::string name;
};

struct Outcome {
    double ratio = 0.0; // median of the rounds' subnormal / normal times
    double low = 0.0;
    double high = 0.0;
    double fastest = 0.0;   // the fastest subnormal round / the fastest normal round
    double normal_ns = 0.0; // median time per block of each side
    double subnormal_ns = 0.0;
    int rounds = 0;

    bool Over() const { return ratio > LIMIT && fastest > LIMIT; }
};

// One instance set up for a case: its streaming inputs' buffers take the normal or the
// subnormal samples between rounds, and a round calls the process entry block after block.
class TimedInstance {
public:
    TimedInstance(qxcore::PluginLibrary& library, const std::vector<PinModel>& pins, const Case& c,
                  int32_t block_size, Random& random)
        : m_instance(library, Options(block_size)), m_block_size(block_size) {
        m_instance.Open();
        const uint32_t clock = m_instance.Clock();
        for (const PinModel& pin : pins) {
            if (!pin.IsFloatInput()) {
                continue;
            }
            // A value three quarters up the input's range: normal, and rarely 0.
            const float value = pin.low + 0.75f * (pin.high - pin.low);
            if (std::find(c.streaming.begin(), c.streaming.end(), pin.index) == c.streaming.end()) {
                m_instance.SetValue(pin.index, value, clock);
                continue;
            }
            m_instance.SetStream(
                pin.index,
                [value](uint32_t, float* samples, int32_t count) {
                    std::fill_n(samples, count, value);
                },
                clock);
            Stream stream{pin.index, {}, {}};
            for (int32_t i = 0; i < block_size; ++i) {
                stream.normal.push_back(static_cast<float>(random.Uniform(pin.low, pin.high)));
                // Any subnormal: a zero exponent field, a mantissa that is not 0, either sign.
                const auto mantissa = static_cast<uint32_t>(random.Below(0x7FFFFF) + 1);
                const uint32_t sign = random.OneIn(2) ? 0x80000000u : 0u;
                stream.subnormal.push_back(FromBits(sign | mantissa));
            }
            m_streams.push_back(std::move(stream));
        }
        for (const auto& [pin, entry] : c.entries) {
            m_instance.SetChoice(pin, entry, clock);
        }
        m_instance.RunBlock(); // delivers the statuses and entries
    }

    // Seconds for `blocks` process calls on the normal or the subnormal samples.
    double Run(bool subnormal, int64_t blocks) {
        for (const Stream& stream : m_streams) {
            const std::vector<float>& samples = subnormal ? stream.subnormal : stream.normal;
            std::copy(samples.begin(), samples.end(), m_instance.HostFedBuffer(stream.pin));
        }
        const double start = qxcore::ThreadSeconds();
        for (int64_t block = 0; block < blocks; ++block) {
            m_instance.ProcessRaw(0, m_block_size);
        }
        return qxcore::ThreadSeconds() - start;
    }

private:
    struct Stream {
        int32_t pin;
        std::vector<float> normal;
        std::vector<float> subnormal;
    };

    static qxcore::InstanceOptions Options(int32_t block_size) {
        qxcore::InstanceOptions options;
        options.block_size = block_size;
        options.checking = qxcore::Checking::OFF;
        options.honour_sleep = false; // a module with static outputs is timed all the same
        options.kept_requests = 0;    // no record grows while the blocks are timed
        return options;
    }

    qxcore::Instance m_instance;
    int32_t m_block_size;
    std::vector<Stream> m_streams;
};

Outcome Measure(TimedInstance& timed, Random& random) {
    timed.Run(false, 1); // warm-up: caches, lazily prepared state
    timed.Run(true, 1);
    int64_t blocks = 1;
    while (blocks < MAX_BLOCKS && timed.Run(false, blocks) < ROUND_SECONDS) {
        blocks *= 2;
    }
    std::vector<double> normal;
    std::vector<double> subnormal;
    std::vector<double> ratios;
    for (int round = 0; round < ROUNDS; ++round) {
        double normal_time;
        double subnormal_time;
        if (random.OneIn(2)) {
            normal_time = timed.Run(false, blocks);
            subnormal_time = timed.Run(true, blocks);
        } else {
            subnormal_time = timed.Run(true, blocks);
            normal_time = timed.Run(false, blocks);
        }
        normal.push_back(normal_time);
        subnormal.push_back(subnormal_time);
        ratios.push_back(subnormal_time / std::max(normal_time, 1e-9));
        if (ratios.size() == DECISIVE_ROUNDS &&
            *std::min_element(ratios.begin(), ratios.end()) > 2.0 * LIMIT) {
            break;
        }
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    const double per_block = 1e9 / static_cast<double>(blocks);
    Outcome outcome;
    outcome.ratio = qxcore::Median(ratios);
    outcome.low = *low;
    outcome.high = *high;
    outcome.fastest = *std::min_element(subnormal.begin(), subnormal.end()) /
                      std::max(*std::min_element(normal.begin(), normal.end()), 1e-9);
    outcome.normal_ns = qxcore::Median(normal) * per_block;
    outcome.subnormal_ns = qxcore::Median(subnormal) * per_block;
    outcome.rounds = static_cast<int>(ratios.size());
    return outcome;
}

// Every float input streaming under each entry of each list input (the others at their
// defaults), then each float input streaming alone, the others static.
std::vector<Case> MakeCases(const std::vector<PinModel>& pins,
                            const std::vector<PinProperties>& records) {
    Case all;
    std::vector<const PinModel*> lists;
    for (const PinModel& pin : pins) {
        if (pin.IsFloatInput()) {
            all.streaming.push_back(pin.index);
        } else if (pin.IsWordInput()) {
            lists.push_back(&pin);
        }
    }
    std::vector<Case> cases;
    if (all.streaming.empty()) {
        return cases;
    }
    all.name = "every float input streaming";
    cases.push_back(all);
    for (const PinModel* list : lists) {
        for (int32_t entry = 0; entry < std::min(list->entries, MAX_ENTRIES); ++entry) {
            if (entry == list->default_entry) {
                continue; // the case above
            }
            Case c = all;
            c.entries.push_back({list->index, entry});
            c.name = all.name + ", " + PinLabel(records, list->index) + " at entry " +
                     std::to_string(entry);
            cases.push_back(c);
        }
    }
    if (all.streaming.size() > 1) {
        for (int32_t pin : all.streaming) {
            cases.push_back({{pin}, {}, PinLabel(records, pin) + " streaming alone"});
        }
    }
    return cases;
}

std::string RatioText(double ratio) {
    std::ostringstream text;
    text.precision(3);
    text << ratio;
    return text.str();
}

} // namespace

std::string CheckDenormals(CheckContext& context, Findings& findings) {
    const FloatControl host_state = ReadControl();
    if (host_state.mxcsr & MXCSR_FLUSH) {
        return "not measured: this thread flushes subnormal numbers to zero (" +
               ControlText(host_state) + ")";
    }
    // The module is described by an instance of its own; the cases are the same at every
    // block size.
    std::vector<PinProperties> records;
    {
        qxcore::Instance described(*context.library);
        for (const qxcore::PinInfo& pin : described.Info().pins) {
            records.push_back(pin.record);
        }
    }
    const std::vector<PinModel> pins = ModelPins(records);
    const std::vector<Case> cases = MakeCases(pins, records);
    if (cases.empty()) {
        return "no float input to feed subnormal samples to";
    }

    Random random(context.seed, "denormals");
    double worst = 0.0;
    std::string worst_case;
    for (const int32_t block_size : BLOCK_SIZES) {
        for (const Case& c : cases) {
            TimedInstance timed(*context.library, pins, c, block_size, random);
            Outcome outcome = Measure(timed, random);
            if (outcome.Over()) {
                const Outcome again = Measure(timed, random);
                if (!again.Over() || again.ratio < outcome.ratio) {
                    outcome = again;
                }
            }
            const FloatControl after = ReadControl();
            const std::string where = c.name + ", blocks of " + std::to_string(block_size);
            if (after != host_state) {
                findings.Add("the module changed the thread's floating-point control state (" +
                             ControlText(host_state) + " before, " + ControlText(after) +
                             " after), " + where);
                WriteControl(host_state);
            }
            if (outcome.Over()) {
                std::ostringstream text;
                text.precision(4);
                text << "subnormal inputs take " << RatioText(outcome.ratio)
                     << " times as long as normal ones (limit " << RatioText(LIMIT)
                     << "; median of " << outcome.rounds << " paired rounds, "
                     << RatioText(outcome.low) << " to " << RatioText(outcome.high)
                     << ", fastest rounds " << RatioText(outcome.fastest) << "), " << where << ": "
                     << outcome.subnormal_ns << " ns against " << outcome.normal_ns
                     << " ns per block";
                findings.Add(text.str());
            }
            if (outcome.ratio > worst) {
                worst = outcome.ratio;
                worst_case = where;
            }
        }
    }
    return std::to_string(cases.size() * std::size(BLOCK_SIZES)) +
           " cases timed with subnormal against normal inputs; the largest ratio " +
           RatioText(worst) + " (" + worst_case + ")";
}

} // namespace qxvalidate
