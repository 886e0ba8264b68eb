#include "velkproxy.h"

namespace {

// Indexed by code; codes outside the table share "Unknown error".
constexpr const char *kMessages[] = {
    "No error",
    "Parameters incorrect",
    "Not enough storage to process",
    "Allocate resource failed",
    "Path not found",
    "File not found",
    "The file exists",
    "Open file failed",
    "Read data from the device failed",
    "Write data to the device failed",
    "Create file or directory failed",
};

}  // namespace

extern "C" VELKPROXY_API const char *VELKProxyStrError(int code) noexcept {
    if (code >= 0 && code < static_cast<int>(sizeof kMessages / sizeof kMessages[0]))
        return kMessages[code];
    return "Unknown error";
}
