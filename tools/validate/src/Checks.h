// The checks. Each drives the loaded plug-in, adds what it finds wrong to its Findings and
// answers what it covered; each looks only at the property it names, so that one fault fails
// one check.
#pragma once

#include "qxcore/Host.h"
#include "qxvalidate/Validate.h"

#include <memory>
#include <string>

namespace qxvalidate {

struct CheckContext {
    std::string path;
    std::unique_ptr<qxcore::PluginLibrary> library; // loaded while checks run
    uint64_t seed = 0;
};

// What a check saw go wrong: the first few findings are kept, the others counted.
class Findings {
public:
    void Add(std::string text);
    bool Empty() const { return m_count == 0; }
    std::vector<std::string> List() const;
    // Something a host would rather not see that breaks no rule: reported, not failed.
    void Warn(std::string text);
    const std::vector<std::string>& Warnings() const { return m_warnings; }

private:
    std::vector<std::string> m_seen;
    size_t m_count = 0;
    std::vector<std::string> m_warnings; // the first few
};

// Runs the check; answers a line on what it covered.
using CheckFunction = std::string (*)(CheckContext& context, Findings& findings);

std::string CheckDescriptor(CheckContext& context, Findings& findings);
std::string CheckRequests(CheckContext& context, Findings& findings);
std::string CheckPinRecords(CheckContext& context, Findings& findings);
std::string CheckTexts(CheckContext& context, Findings& findings);
std::string CheckPinCounts(CheckContext& context, Findings& findings);
std::string CheckBuffers(CheckContext& context, Findings& findings);
std::string CheckFiniteOutput(CheckContext& context, Findings& findings);
std::string CheckSampleAccuracy(CheckContext& context, Findings& findings);
std::string CheckSleep(CheckContext& context, Findings& findings);
std::string CheckInstances(CheckContext& context, Findings& findings);
std::string CheckReload(CheckContext& context, Findings& findings);
std::string CheckRealtime(CheckContext& context, Findings& findings);
std::string CheckInputsUntouched(CheckContext& context, Findings& findings);
std::string CheckRateChange(CheckContext& context, Findings& findings);
std::string CheckLongBlocks(CheckContext& context, Findings& findings);
std::string CheckDeterminism(CheckContext& context, Findings& findings);
std::string CheckStatuses(CheckContext& context, Findings& findings);

// The sample rates the checks that depend on the rate cover, a fractional one among them.
const std::vector<float>& SampleRateGrid();
std::string CheckDenormals(CheckContext& context, Findings& findings);

// 'pin 3 "Left"'.
std::string PinLabel(const std::vector<PinProperties>& pins, int32_t index);
// The first sample at which two recordings of an output differ, or -1.
int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b);
// A sample's value and, for a NaN, its bits.
std::string SampleText(float sample);

} // namespace qxvalidate
