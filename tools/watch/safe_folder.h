// SPDX-License-Identifier: MIT
// Files written by root into a folder through descriptors: the folder is
// reached one name at a time, and only along directories and links that no
// other user can change, so that no swap on the way redirects the write.
#ifndef VELKPROXY_TOOLS_SAFE_FOLDER_H
#define VELKPROXY_TOOLS_SAFE_FOLDER_H

#include <sys/types.h>

#include <string>
#include <string_view>

namespace velkcli {

// A descriptor of the folder `path` (absolute), or -1 with `why` set.  Each
// directory on the way is root's or ours, and one that others may write is
// sticky; a link on the way is followed only when it is root's or ours; the
// folder itself no one else may write.
int OpenSafeFolder(const std::string &path, std::string &why);

// Replaces `name` in the folder `dir` by a file holding `text`, through a new
// file beside it and a rename; the new file gets `group` (unless -1) and
// `mode` before its text.  False with `why` naming the step that failed.
bool ReplaceInFolder(int dir, const std::string &name, std::string_view text, gid_t group,
                     mode_t mode, std::string &why);

}  // namespace velkcli

#endif
