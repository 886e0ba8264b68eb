// SPDX-License-Identifier: MIT
// The configuration as a ConfKV list, and FileExist.
#include "conf/conf_list.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/call_status.h"
#include "base/result.h"
#include "base/text.h"
#include "conf/entries.h"
#include "conf/proxy_internal_lib_conf.h"
#include "conf/unread.h"
#include "velkproxy.h"

namespace velk::conf {

// Keeps the entries in the order of the walk. `*list` is set on both paths: null with kOk when
// there are no entries, null with kNoMemory after a failure, never a partial list.
Result BuildList(std::string_view text, ConfKV **list) noexcept {
    ConfKV *head = nullptr;
    ConfKV **tail = &head;
    bool failed = false;
    ForEachEntry(text, [&](std::string_view key, std::string_view value) {
        // Zeroed, so that the last node's pNext ends the list and a text not yet copied is null,
        // which free accepts.
        auto *node = static_cast<ConfKV *>(std::calloc(1, sizeof(ConfKV)));
        if (node == nullptr) {
            failed = true;
            return false;
        }
        *tail = node;
        tail = &node->pNext;
        // The node is linked before its texts are copied, so a failed copy leaves it within reach
        // of ConfListFree below.
        node->szKey = DupText(key);
        node->szValue = DupText(value);
        if (node->szKey == nullptr || node->szValue == nullptr) {
            failed = true;
            return false;
        }
        return true;
    });
    if (failed) {
        ConfListFree(head);
        head = nullptr;
    }
    *list = head;
    return failed ? Result::kNoMemory : Result::kOk;
}

}  // namespace velk::conf

using namespace velk;

// The argument is ignored. Null may also mean no entries; the noted status tells a failure apart.
// The caller releases the list with ConfListFree.
extern "C" VELKPROXY_API ConfKV *ConfFile2List(const char * /*path*/) noexcept {
    const CallScope call;
    conf::ConfText text;
    bool unread = false;
    Result read = conf::ReadAnswer(text, unread);
    if (NoteResult(read, PROXY_ERR_NO_STORAGE) != Result::kOk || unread) return nullptr;
    ConfKV *list = nullptr;
    NoteResult(conf::BuildList(text.View(), &list), PROXY_ERR_NO_STORAGE);
    return list;
}

extern "C" VELKPROXY_API void ConfListFree(ConfKV *list) noexcept {
    while (list != nullptr) {
        // Read before the node is freed.
        ConfKV *next = list->pNext;
        std::free(list->szKey);
        std::free(list->szValue);
        std::free(list);
        list = next;
    }
}

// Follows links: a link to a regular file answers 1, a directory or a dangling link 0. The last
// call's status stays untouched.
extern "C" VELKPROXY_API int FileExist(const char *path) noexcept {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
}
