// Running qxhost's command line as a user does, in a scratch folder of its own, and reading back
// what it wrote: in this process through the qxhost_cli library, or as the built program.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace qxhost_test {

struct Outcome {
    int exit_code = -1;
    std::string out; // standard output
    std::string err; // standard error
};

// A WAV file as libsndfile reads it.
struct Wav {
    int channels = 0;
    int rate = 0;
    int64_t frames = 0;
    std::vector<float> samples; // interleaved

    float At(int64_t frame, int channel) const {
        return samples.at(static_cast<size_t>(frame * channels + channel));
    }
};

// The built plug-ins and files the tests use.
std::string QxhostFile();
std::string PannerFile();
std::string ClockFile();
std::string GainFile();
std::string DemoPatchFile();

// The files in a folder, hidden ones included.
std::vector<std::string> FilesIn(const std::filesystem::path& folder);

// Each test gets a scratch folder of its own; qxhost runs there with standard input empty.
class QxhostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path Scratch() const { return m_scratch; }
    std::string InScratch(const std::string& name) const { return (m_scratch / name).string(); }
    void WriteFile(const std::string& name, const std::string& text) const;

    // Runs qxhost's command line in this process.
    Outcome Run(const std::vector<std::string>& arguments) const;
    // Runs the built program, for what only a separate process shows.
    Outcome RunProgram(const std::vector<std::string>& arguments) const;
    // Runs and expects success with nothing on standard error (no progress bar off a terminal).
    Outcome RunOk(const std::vector<std::string>& arguments) const;
    // Runs with --json added and expects success; answers the summary.
    nlohmann::json RunJson(std::vector<std::string> arguments) const;

    Wav ReadWav(const std::string& name) const;

private:
    std::filesystem::path m_scratch;
};

} // namespace qxhost_test
