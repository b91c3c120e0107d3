/*
 * A sink with no probes that uses only each block's end clock to redraw a text bar and percentage
 * on standard error. It waits half a second before the first draw, redraws at most every 100 ms,
 * and Finish erases the bar if it was ever shown. The factory returns null unless both standard
 * output and standard error are terminals, so callers must handle a null sink.
 */
#include "Progress.h"

#include <chrono>
#include <cstdio>
#include <fmt/format.h>

#ifdef _WIN32
#include <io.h>
#define QX_ISATTY _isatty
#define QX_FILENO _fileno
#else
#include <unistd.h>
#define QX_ISATTY isatty
#define QX_FILENO fileno
#endif

namespace qxcli {
namespace {

constexpr std::chrono::milliseconds SHOW_AFTER{500};
constexpr std::chrono::milliseconds REDRAW_EVERY{100};
constexpr int BAR_WIDTH = 40;

class ProgressBar : public BlockSink {
public:
    explicit ProgressBar(uint64_t frames)
        : m_frames(frames), m_started(std::chrono::steady_clock::now()) {}

    const std::vector<Probe>& Probes() const override { return m_probes; }

    void Take(uint64_t start, int32_t frames, const std::vector<const float*>&) override {
        const auto now = std::chrono::steady_clock::now();
        // m_drawn starts at the steady clock's epoch, so the first block after the delay always
        // draws.
        if (now - m_started < SHOW_AFTER || now - m_drawn < REDRAW_EVERY) {
            return;
        }
        m_drawn = now;
        // The fraction counts the end of this block. With 480000 frames and a block ending at
        // 120000, it is 0.25, so 10 of 40 cells are filled.
        const double done = static_cast<double>(start + static_cast<uint64_t>(frames)) /
                            static_cast<double>(m_frames);
        const int filled = static_cast<int>(done * BAR_WIDTH);
        // "\r" returns to the start of the line so each draw overwrites the last. The bar is
        // filled with '#' and padded with spaces to BAR_WIDTH.
        fmt::print(stderr, "\r[{:#<{}}{:<{}}] {:3.0f}%", "", filled, "", BAR_WIDTH - filled,
                   done * 100.0);
        std::fflush(stderr);
        m_shown = true;
    }

    void Finish() override {
        if (m_shown) {
            // BAR_WIDTH + 8 spaces cover the 40 cells, both brackets, the space and "100%".
            fmt::print(stderr, "\r{:<{}}\r", "", BAR_WIDTH + 8);
            std::fflush(stderr);
        }
    }

private:
    std::vector<Probe> m_probes; // none: the bar follows the clock only
    uint64_t m_frames;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_drawn;
    bool m_shown = false;
};

} // namespace

// The bar is only shown when standard output is also a terminal.
std::unique_ptr<BlockSink> MakeProgressBar(uint64_t frames) {
    if (!QX_ISATTY(QX_FILENO(stdout)) || !QX_ISATTY(QX_FILENO(stderr))) {
        return nullptr;
    }
    return std::make_unique<ProgressBar>(frames);
}

} // namespace qxcli
