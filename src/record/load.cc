#include "record/load.h"

#include "base/result.h"
#include "conf/unread.h"

namespace velk::record {

Result Reading::Read() noexcept {
    Result read = conf::ReadCache(text_);
    conf::NoteUnread(read, text_);
    return read == Result::kNoMemory ? Result::kNoMemory : Result::kOk;
}

}  // namespace velk::record
