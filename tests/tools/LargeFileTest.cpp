// Sound files too large for a WAV file's 32-bit sizes. The render writes over 4 GiB, so this
// runs only when QX_LARGE_FILE_TESTS is set; a small render's file stays a plain WAV file, which
// every other test reads back.
#include "QxhostRun.h"

#include <cstdlib>
#include <sndfile.h>

namespace qxhost_test {
namespace {

TEST_F(QxhostTest, RenderPastFourGibibytesIsAComplete64BitWav) {
    if (!std::getenv("QX_LARGE_FILE_TESTS")) {
        GTEST_SKIP() << "writes 4.3 GB: set QX_LARGE_FILE_TESTS to run it";
    }
    // The clock's two outputs: 8 bytes a frame, so this is 2^32 bytes of samples and a little.
    const int64_t frames = (int64_t{1} << 29) + 4096;
    RunOk({"render", ClockFile(), "--set", "Freq=0.1", "--frames", std::to_string(frames), "-o",
           "big.wav"});

    SF_INFO info = {};
    SNDFILE* file = sf_open(InScratch("big.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, frames);
    // The last frame reads back. At 1 Hz the clock's 32-bit phase grows by 97391 a frame, and
    // the clock is high while the phase is below 2^31.
    float last[2] = {};
    ASSERT_EQ(sf_seek(file, frames - 1, SEEK_SET), frames - 1);
    ASSERT_EQ(sf_readf_float(file, last, 1), 1);
    const bool high = static_cast<uint32_t>(static_cast<uint64_t>(frames - 1) * 97391) < 1u << 31;
    EXPECT_EQ(last[0], high ? 0.5f : -0.5f);
    sf_close(file);
}

} // namespace
} // namespace qxhost_test
