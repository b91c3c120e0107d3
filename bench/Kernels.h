// The code under test and its anchors, each as one block's work on a set of buffers, so that a
// benchmark can time any two of them in paired rounds (PairedBench.cpp). Each is compiled with
// the options of its own file and called through a function boundary.
#pragma once

#include "BenchSignals.h"

#include <cstdint>

// Anchors (AnchorBench.cpp).
void CopyToTwo(const float* __restrict in, float* __restrict left, float* __restrict right,
               int32_t count);
void CopyToTwoGrouped(const float* __restrict in, float* __restrict left, float* __restrict right,
                      int32_t count);
void FillTwo(StereoBuffers& buffers, int32_t count);
#ifdef QX_BENCH_VOLK
void VolkMultiplyTwice(StereoBuffers& buffers, int32_t count);
#endif

// The panner's stretch, as ProcessPan calls it (PannerBench.cpp).
void PanBlock(int16_t mode, bool streamingControls, StereoBuffers& buffers, int32_t count);
