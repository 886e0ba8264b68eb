// SPDX-License-Identifier: MIT
// Whether a reading of the cache missed the configuration, so that its
// reader answers from the defaults although the file holds values.
#ifndef VELKPROXY_CONF_UNREAD_H
#define VELKPROXY_CONF_UNREAD_H

#include "base/result.h"
#include "conf/proxy_internal_lib_conf.h"

namespace velk::conf {

// Notes PROXY_ERR_CONF_UNREAD for the current call when ReadCache answered
// `read` with `text` and missed the configuration: the read failed, or it
// gave no entry while /etc/proxy.conf is a directory, cannot be opened or
// holds an entry (a trusted cache that is empty); never while there is no
// /etc/proxy.conf at all.  A reading with an entry is never questioned: the
// file is not looked at.  Answers whether it did.
bool NoteUnread(Result read, const ConfText &text) noexcept;

}  // namespace velk::conf

#endif
