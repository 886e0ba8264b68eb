// SPDX-License-Identifier: MIT
#include "base/result.h"

#include "velkproxy.h"

namespace velk {

int StatusCode(Result result) noexcept {
    switch (result) {
        case Result::kOk:
            return PROXY_ERR_NONE;
        case Result::kNoMemory:
            return PROXY_ERR_NO_STORAGE;
        case Result::kReadDevice:
            return PROXY_ERR_READ_DEVICE;
        case Result::kWriteDevice:
            return PROXY_ERR_WRITE_DEVICE;
        case Result::kCreateFile:
            return PROXY_ERR_CREATE_FILE;
        // kFailed carries no reason of its own, so it leaves the switch and answers unknown;
        // NoteResult never passes it here but notes the code its caller gave instead.
        case Result::kFailed:
            break;
    }
    return PROXY_ERR_UNKNOWN;
}

}  // namespace velk
