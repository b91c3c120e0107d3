// fuzz_frame_rev1 and fuzz_frame_rev2: the frame under the fuzz module, whose pin layout comes
// from the first byte.
#include "FuzzHost.h"
#include "FuzzModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    FuzzModule::SetLayout(provider.ConsumeIntegral<uint8_t>());
    FuzzModule::StretchCheck check;
    FuzzHost(provider, &check).Run();
    return 0;
}
