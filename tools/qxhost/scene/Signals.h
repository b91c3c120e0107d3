// Signals that stream into an input sample by sample.
#pragma once

#include "qxcore/Host.h"

#include <string>

namespace qxcli {

// The signal a text describes, in the modules' scale, as a function of the sample clock:
//   sine:HZ[:AMP]   a sine of HZ cycles per second, peak AMP (default 0.5, 5 V), phase 0 at clock 0
//   ramp:FROM:TO    a straight line from FROM at the first sample to TO at the last (of `frames`)
//   noise[:SEED]    white noise, uniform between -0.5 and 0.5, the same for the same SEED
//   wav:FILE[:CHANNEL]  a sound file's CHANNEL (from 1; default 1, with a note when the file has
//                   more), resampled to `rate` when the file's rate differs (with a note; the
//                   Windows build cannot and refuses), silence after its end
// Throws UsageError for a text that is none of these, RunError for an unreadable file.
struct StreamSignal {
    qxcore::Signal signal;
    float low = 0.0f; // the least and the greatest sample it gives
    float high = 0.0f;
};
StreamSignal MakeSignal(const std::string& text, double rate, uint64_t frames);

} // namespace qxcli
