// Separate instances share no mutable state: instances of both plug-ins driven on several
// threads at once give exactly what each gives when driven alone. Under ThreadSanitizer (the
// `tsan` preset) the same run must also raise no report.
#include "qxcore/Host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

// Four threads of six instances each make 24 instances in all, numbered 0 to 23 through `first =
// thread * INSTANCES_PER_THREAD`, so no two voices share a number and none share inputs.
constexpr int THREADS = 4;
constexpr int INSTANCES_PER_THREAD = 6; // half panners, half clocks
constexpr int BLOCKS = 40;
constexpr int32_t BLOCK_SIZE = 256;

// One instance's life, all of it decided by its number: its inputs stream or hold values
// chosen from the number, and every few blocks one of them changes.
class Voice {
public:
    // Every input gets a starting value at clock 0 before the first block, so nothing an instance
    // produces depends on what the host does for a pin that is never set.
    Voice(qxcore::PluginLibrary& library, int number)
        : m_instance(library, qxcore::InstanceOptions{}), m_number(number) {
        m_instance.Open();
        for (const qxcore::PinInfo& pin : m_instance.Info().pins) {
            Drive(pin, 0);
        }
    }

    // One block, after changing an input every eighth block; keeps the outputs.
    void RunBlock(int block) {
        const auto& pins = m_instance.Info().pins;
        // Blocks 7, 15, 23, 31 and 39 each change one pin. For number 3 at block 7 with six pins,
        // (3 + 7) % 6 picks pin 4, at clock + 7 * 13 % 256 = clock + 91. If the picked pin is an
        // output, Drive ignores it and nothing changes.
        if (block % 8 == 7) {
            Drive(pins[static_cast<size_t>((m_number + block) % pins.size())],
                  m_instance.Clock() + static_cast<uint32_t>(block * 13 % BLOCK_SIZE));
        }
        m_instance.RunBlock(BLOCK_SIZE);
        // Every float output of every block is appended in pin order, so the output holds blocks ×
        // float outputs × 256 samples. Two runs compare equal only if each output matches sample
        // for sample.
        for (const qxcore::PinInfo& pin : pins) {
            if (pin.direction == DIR_OUT && pin.datatype == DT_FLOAT) {
                const float* samples = m_instance.Buffer(pin.index);
                m_output.insert(m_output.end(), samples, samples + BLOCK_SIZE);
            }
        }
    }

    const std::vector<float>& Output() const { return m_output; }

private:
    // The choice depends only on the number, the clock and the pin. For number 2, clock 0 and pin
    // 1, the choice is 15; 15 % 3 == 0 gives a stream at rate 0.001 * (1 + 15) = 0.016. Pin 2
    // gives 16, a value of 0.05 * 7 = 0.35. List pins take choice % 2 instead.
    void Drive(const qxcore::PinInfo& pin, uint32_t clock) {
        if (pin.direction != DIR_IN) {
            return;
        }
        const int choice = m_number * 7 + static_cast<int>(clock % 5) + pin.index;
        if (pin.datatype == DT_ENUM) {
            m_instance.SetChoice(pin.index, choice % 2, clock);
        } else if (choice % 3 == 0) {
            const float rate = 0.001f * static_cast<float>(1 + choice % 17);
            m_instance.SetStream(
                pin.index,
                [rate](uint32_t start, float* samples, int32_t count) {
                    for (int32_t i = 0; i < count; ++i) {
                        samples[i] = 0.4f * std::sin(rate * static_cast<float>(start + i));
                    }
                },
                clock);
        } else {
            m_instance.SetValue(pin.index, 0.05f * static_cast<float>(choice % 9), clock);
        }
    }

    qxcore::Instance m_instance;
    int m_number;
    std::vector<float> m_output;
};

// Every instance of one thread, created and run block by block in turn.
std::vector<std::vector<float>> RunVoices(qxcore::PluginLibrary& panner,
                                          qxcore::PluginLibrary& clock, int first) {
    // Voices are held through unique_ptr, so growing the vector moves only pointers and never a
    // Voice or its instance.
    std::vector<std::unique_ptr<Voice>> voices;
    for (int i = 0; i < INSTANCES_PER_THREAD; ++i) {
        // Odd positions get clock instances and even positions get panner instances.
        voices.push_back(std::make_unique<Voice>(i % 2 ? clock : panner, first + i));
    }
    // The voices of one thread take turns block by block, so instances of both plug-ins interleave
    // even within a thread.
    for (int block = 0; block < BLOCKS; ++block) {
        for (auto& voice : voices) {
            voice->RunBlock(block);
        }
    }
    std::vector<std::vector<float>> outputs;
    for (const auto& voice : voices) {
        outputs.push_back(voice->Output());
    }
    return outputs;
}

// The libraries are loaded once and shared. Each thread's voices run first one thread's set after
// another on this thread, then all sets together on their own threads with the same numbers.
TEST(ThreadTest, InstancesDrivenTogetherGiveWhatEachGivesAlone) {
    qxcore::PluginLibrary panner(PANNER_PLUGIN_FILE);
    qxcore::PluginLibrary clock(CLOCK_PLUGIN_FILE);

    std::vector<std::vector<std::vector<float>>> alone;
    for (int thread = 0; thread < THREADS; ++thread) {
        alone.push_back(RunVoices(panner, clock, thread * INSTANCES_PER_THREAD));
    }

    // Sizing the vector before the threads start gives each thread its own slot to assign, so no
    // lock is needed. The results are read only after every join.
    std::vector<std::vector<std::vector<float>>> together(THREADS);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        // `thread` is captured by value because the loop variable changes while the threads still
        // run.
        threads.emplace_back([&, thread] {
            together[static_cast<size_t>(thread)] =
                RunVoices(panner, clock, thread * INSTANCES_PER_THREAD);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    for (int thread = 0; thread < THREADS; ++thread) {
        for (int voice = 0; voice < INSTANCES_PER_THREAD; ++voice) {
            const auto& expected = alone[static_cast<size_t>(thread)][static_cast<size_t>(voice)];
            // This check keeps two empty outputs from passing as equal.
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(together[static_cast<size_t>(thread)][static_cast<size_t>(voice)], expected)
                << "thread " << thread << ", instance " << voice;
        }
    }
}

// Each thread loads and unloads a library 20 times, the clock on odd rounds. The Voice is declared
// after the library, so it is destroyed first. RunBlock(7) takes the branch that changes an input.
TEST(ThreadTest, LibrariesLoadAndInstancesComeAndGoOnEveryThread) {
    std::vector<std::thread> threads;
    // Each thread increments only its own element, and the counts are read after the joins.
    std::vector<int> blocks(THREADS, 0);
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 20; ++round) {
                qxcore::PluginLibrary library(round % 2 ? CLOCK_PLUGIN_FILE : PANNER_PLUGIN_FILE);
                Voice voice(library, thread * 100 + round);
                voice.RunBlock(7);
                blocks[static_cast<size_t>(thread)] += voice.Output().empty() ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int count : blocks) {
        EXPECT_EQ(count, 20);
    }
}

} // namespace
