// SPDX-License-Identifier: MIT
// The keys as /etc/proxy.conf itself holds them, not the cache: what set
// compares its changes with, show --file prints and get --password-matches
// compares a candidate with.
#ifndef VELKPROXY_TOOLS_FILE_VALUES_H
#define VELKPROXY_TOOLS_FILE_VALUES_H

#include <map>
#include <string>
#include <string_view>

#include "config/key_list.h"

namespace velkcli {

// Every key of AllKeys() as the library would load it from the file: the
// last line of the key, cut at a NUL; switches as "yes" or "no"; a missing
// key (or file) as its default.  The password is wiped with the object.
class FileValues {
public:
    FileValues() = default;
    FileValues(const FileValues &) = delete;
    FileValues &operator=(const FileValues &) = delete;
    ~FileValues();

    // False with the reason in `why` when the file exists but cannot be read.
    bool Read(std::string &why);
    const std::string &Value(const Key &key) const { return values_.at(key.name); }
    // Whether the file has a line of the key.
    bool Has(const Key &key) const { return lines_.at(key.name); }

private:
    std::map<std::string, std::string, std::less<>> values_;
    std::map<std::string, bool, std::less<>> lines_;
};

// Whether `asked`, a value that set takes for `key`, is what the file's
// last line of the key already holds (a switch's "yes" or "no" in any
// case, as the library reads it); a key without a line is not, even when
// its default is the value asked, so that the value given stays written.
bool AlreadyAsAsked(const Key &key, const FileValues &file, std::string_view asked);

// Whether two secrets are equal, in a time that does not depend on where
// they first differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace velkcli

#endif
