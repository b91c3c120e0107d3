// The validator's tests under Windows run each isolated check in this program started again:
// it must answer that call before GoogleTest sees the arguments.
#include "qxvalidate/Validate.h"

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    if (const std::optional<int> code = qxvalidate::RunIsolatedCheckIfAsked(argc, argv)) {
        return *code;
    }
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
