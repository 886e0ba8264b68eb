// SPDX-License-Identifier: MIT
// The configuration read from its file, line by line as the library reads
// it: the key is what stands before the first '=', nothing is trimmed, the
// last line of a key counts, and a switch is on only for "yes" in any case.
#include "config/file_values.h"

#include <algorithm>
#include <cstring>

#include "cli/password.h"
#include "cli/reads.h"
#include "velkproxy_key_table.h"

namespace velkcli {
namespace {

// Turns the file's text into one value per known key, and compares such values with ones that are
// asked for. Read fills both maps for every key of AllKeys(), so Value and Has, which look up with
// at(), need a successful Read first. IsYes serves both the reading and the comparison, so the two
// agree on what counts as on.
bool IsYes(std::string_view text) {
    // Setting bit 0x20 folds ASCII case: 'Y' is 0x59 and becomes 0x79, 'y'.
    return text.size() == 3 && (text[0] | 0x20) == 'y' && (text[1] | 0x20) == 'e' &&
           (text[2] | 0x20) == 's';
}

const char *Missing(const Key &key) {
    for (const velkproxy_key &row : velkproxy_keys)
        if (std::strcmp(row.name, key.name) == 0) return row.missing;
    return "";
}

}  // namespace

FileValues::~FileValues() {
    for (auto &[name, value] : values_) WipeSecret(value);
}

bool FileValues::Read(std::string &why) {
    std::string text;
    FileRead read = ReadConfiguration(text, why);
    // Only a failed read stops here; the text is wiped first, as it may hold part of the file.
    if (read == FileRead::kFailed) {
        WipeSecret(text);
        return false;
    }
    // These views point into `text`, which must stay unchanged until the values are copied below.
    std::map<std::string_view, std::string_view> last;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a line feed takes all that is left, which ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        line = line.substr(0, line.find('\0'));
        std::size_t eq = line.find('=');
        // Splits at the first '=' only: "a=b=c" gives key "a" and value "b=c". A later line of the
        // key overwrites it.
        if (eq != std::string_view::npos) last[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const Key &key : AllKeys()) {
        auto at = last.find(key.name);
        std::string_view value = at != last.end() ? at->second : Missing(key);
        // Applies to defaults too: "YES" becomes "yes", and "1" becomes "no".
        if (key.kind == KeyKind::kSwitch) value = IsYes(value) ? "yes" : "no";
        values_[key.name] = std::string(value);
        lines_[key.name] = at != last.end();
    }
    WipeSecret(text);
    return true;
}

bool AlreadyAsAsked(const Key &key, const FileValues &file, std::string_view asked) {
    if (!file.Has(key)) return false;
    const std::string &current = file.Value(key);
    if (key.kind == KeyKind::kSwitch) return IsYes(current) == IsYes(asked);
    if (key.secret) return SameSecret(current, asked);
    return current == asked;
}

bool SameSecret(std::string_view a, std::string_view b) {
    const std::size_t n = std::max(a.size(), b.size());
    unsigned difference = a.size() != b.size() ? 1u : 0u;
    // Runs over the longer length without an early exit, the shorter text padded with zeros; the
    // length test above keeps "a" and "a\0" apart.
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= x ^ y;
    }
    return difference == 0;
}

}  // namespace velkcli
