// SPDX-License-Identifier: MIT
#include <cstddef>
#include <iterator>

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

// The codes since 4.1, from PROXY_ERR_NO_HOST on; VELKProxyStrError keeps
// calling them unknown.
constexpr const char *kCallMessages[] = {
    "No host to decide on",
    "The configuration could not be read",
    "The network interfaces cannot be listed",
    "The resolver failed",
    "The buffer is too small",
};

// N comes from the array itself, so the bound follows a table as rows are added. An index outside
// it gives null, which leaves the fallback to the caller.
template <std::size_t N>
const char *Message(const char *const (&table)[N], int index) noexcept {
    // With the 11 rows of kMessages, index 10 gives the last text, and 11 or -1 gives null.
    return index >= 0 && index < static_cast<int>(N) ? table[index] : nullptr;
}

}  // namespace

extern "C" VELKPROXY_API const char *VELKProxyStrError(int code) noexcept {
    const char *message = Message(kMessages, code);
    return message != nullptr ? message : "Unknown error";
}

extern "C" VELKPROXY_API const char *VELKProxyStatusText(int code) noexcept {
    // Only the number of rows is checked: two rows in the wrong order still compile.
    static_assert(std::size(kCallMessages) == PROXY_ERR_BUFFER_SIZE - PROXY_ERR_NO_HOST + 1);
    // Compared before subtracting, so that a lower code never becomes an index. PROXY_ERR_NO_HOST
    // itself gives row 0.
    const char *message =
        code >= PROXY_ERR_NO_HOST ? Message(kCallMessages, code - PROXY_ERR_NO_HOST) : nullptr;
    return message != nullptr ? message : VELKProxyStrError(code);
}
