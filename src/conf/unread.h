// SPDX-License-Identifier: MIT
// The configuration as loads and queries answer from it: the cache's
// reading, or the file itself where the cache has nothing to say, and
// whether the answer missed a configuration that exists.
#ifndef VELKPROXY_CONF_UNREAD_H
#define VELKPROXY_CONF_UNREAD_H

#include "base/result.h"
#include "conf/proxy_internal_lib_conf.h"

namespace velk::conf {

// Reads the configuration into `text` as ReadCache does.  A reading with
// an entry is the answer: the file is not looked at.  Otherwise what lies
// at /etc/proxy.conf decides: nothing at all there is no configuration (an
// empty answer); a regular file that we can read is the answer, whatever
// the cache held; anything else (a directory, a FIFO, a device, a dangling
// link, a file we may not read) leaves `text` empty and notes
// PROXY_ERR_CONF_UNREAD for the current call, and `unread` is set.  kOk or
// kNoMemory.  `keep`, when given, learns whether the answer may be kept:
// never an unread one, and one without an entry only while what lies at
// /etc/proxy.conf stays as it was.
Result ReadAnswer(ConfText &text, bool &unread, CacheKeep *keep = nullptr) noexcept;

}  // namespace velk::conf

#endif
