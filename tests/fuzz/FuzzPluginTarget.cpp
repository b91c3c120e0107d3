// fuzz_panner and fuzz_clock: a shipped module, linked with its frame, under the fuzzing host.
#include "FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    FuzzHost(provider, nullptr).Run();
    return 0;
}
