// SPDX-License-Identifier: MIT
// check: every line of /etc/proxy.conf that the library reads otherwise than
// its author probably meant.  The library takes a line as it stands: the key
// is what precedes the first '=', compared byte for byte; nothing is
// trimmed; a switch is on only for "yes" in any case; the last line of a key
// counts.  So a hand edit's stray blank or capital silently reads as
// "proxy off", and this says where.
#include "config/check.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "cli/password.h"
#include "cli/reads.h"
#include "cli/verbs.h"
#include "config/key_list.h"
#include "velkproxy_key_table.h"

namespace velkcli {
namespace {

// A key of the library's table, those that only the queries read among them.
struct Known {
    std::string_view name;
    const Key *key;  // what set knows of it, for its value checks; null for none

    bool IsSwitch() const { return key != nullptr && key->kind == KeyKind::kSwitch; }
    bool Secret() const { return key != nullptr && key->secret; }
};

const std::vector<Known> &KnownKeys() {
    static const std::vector<Known> keys = [] {
        std::vector<Known> out;
        for (const velkproxy_key &row : velkproxy_keys)
            out.push_back({row.name, FindKey(row.name)});
        return out;
    }();
    return keys;
}

const Known *FindKnown(std::string_view name) {
    for (const Known &known : KnownKeys())
        if (name == known.name) return &known;
    return nullptr;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text without its blanks, in lower case: what a key differing from a
// known one only by case or blanks turns into.
std::string Folded(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!IsBlank(c)) out += Lower(c);
    return out;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// A text of the file as it can be printed on one line: control characters
// escaped, so that a carriage return shows as \r.
std::string Shown(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < ' ' || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Why the last line of a known key gives another value than meant, or "".
std::string ValueFinding(const Known &known, std::string_view value) {
    const std::string name(known.name);
    const std::string shown = "'" + Shown(value) + "'";
    const std::string text(value);
    if (known.IsSwitch()) {
        if (SameIgnoringCase(value, "yes") || SameIgnoringCase(value, "no")) return "";
        std::string_view word = Trimmed(value);
        const char *how = !value.empty() && value.back() == '\r' ? "ends in a carriage return"
                          : SameIgnoringCase(word, "yes") || SameIgnoringCase(word, "no")
                              ? "holds a blank"
                              : nullptr;
        const std::string why =
            how != nullptr
                ? name + ": " + shown + " " + how
                : ValueProblem(known.key->name, text.c_str()).value_or(name + ": " + shown);
        return why + "; the library reads it as no";
    }
    // A line written with CR LF keeps its CR in the value.
    if (!value.empty() && value.back() == '\r')
        return name + ": " + (known.Secret() ? std::string("the value") : shown) +
               " ends in a carriage return, which the library keeps";
    if (known.key == nullptr) return "";
    // set's own words, which never echo a password.
    return ValueProblem(known.key->name, text.c_str()).value_or("");
}

// Why the key of a line is not the known key it resembles, or "".
std::string KeyFinding(std::string_view key) {
    const std::string folded = Folded(key);
    const Known *known = FindKnown(folded);
    if (known == nullptr) return "";
    // The known keys are in lower case.
    bool blank = false, cased = false;
    for (char c : key) {
        blank = blank || IsBlank(c);
        cased = cased || Lower(c) != c;
    }
    const char *how = blank && cased ? "holds a blank and differs in case from"
                      : blank        ? "holds a blank, so it is not"
                                     : "differs in case from";
    return "key '" + Shown(key) + "' " + how + " " + std::string(known->name) +
           "; the library reads it as a key of its own";
}

// One line of the file: the part the library reads (up to a NUL) and
// whether a NUL cut it.
struct Line {
    std::string_view text;
    bool cut;
};

std::vector<Line> Lines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        std::size_t nul = line.find('\0');
        lines.push_back({line.substr(0, nul), nul != std::string_view::npos});
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::vector<Finding> Findings(std::string_view text) {
    const std::vector<Line> lines = Lines(text);
    // The line of each known key that counts: its last.
    std::map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view key = lines[i].text.substr(0, lines[i].text.find('='));
        if (key.size() < lines[i].text.size() && FindKnown(key) != nullptr) last[key] = i;
    }
    std::vector<Finding> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i].text;
        std::size_t eq = line.find('=');
        std::string finding;
        if (lines[i].cut) {
            finding = "the line holds a NUL byte; the library reads it only up to there";
        } else if (i == 0 && line.starts_with("\xef\xbb\xbf")) {
            finding =
                "the file begins with a byte order mark, which the library reads as part of "
                "the first key";
        } else if (eq == std::string_view::npos) {
            // A setting written without '=', as in "proxy_enabled yes" or
            // "proxy_enabled: yes"; only a known key's name is echoed.
            std::string_view word = Trimmed(line);
            word = word.substr(0, word.find_first_of(" \t:"));
            if (const Known *known = FindKnown(Folded(word)))
                finding =
                    std::string(known->name) + ": the line has no '='; the library passes it over";
        } else if (const Known *known = FindKnown(line.substr(0, eq))) {
            if (last[known->name] != i)
                finding = std::string(known->name) + ": set again on line " +
                          std::to_string(last[known->name] + 1) +
                          ", and the library reads only the last";
            else
                finding = ValueFinding(*known, line.substr(eq + 1));
        } else {
            finding = KeyFinding(line.substr(0, eq));
        }
        if (!finding.empty()) out.push_back({i + 1, std::move(finding)});
    }
    return out;
}

namespace {

// The findings of the file as it stands; false with `why` when it cannot be
// read.  A missing file has none: its answer is the defaults.
bool Check(std::vector<Finding> &out, std::string &why) {
    std::string text;
    FileRead read = ReadConfiguration(text, why);
    if (read == FileRead::kRead) out = Findings(text);
    // The file holds the password.
    WipeSecret(text);
    return read != FileRead::kFailed;
}

std::string Located(const Finding &finding) {
    return std::string(kConfigurationPath) + ":" + std::to_string(finding.line) + ": " +
           finding.text;
}

int RunCheck(const Args &) {
    std::vector<Finding> findings;
    std::string why;
    if (!Check(findings, why)) {
        Say("check: cannot read %s: %s", kConfigurationPath, why.c_str());
        return kExitFailed;
    }
    for (const Finding &finding : findings) Answer(Located(finding));
    return findings.empty() ? kExitOk : kExitFailed;
}

}  // namespace

void WarnAboutLines(const char *verb) {
    std::vector<Finding> findings;
    std::string why;
    if (!Check(findings, why)) return;
    for (const Finding &finding : findings) Say("%s: warning: %s", verb, Located(finding).c_str());
}

const Verb kCheckVerb = {
    "check",
    "check",
    "Reads /etc/proxy.conf and prints, one line each as FILE:LINE: WHAT, every\n"
    "line that the library reads otherwise than it was probably meant: a key\n"
    "with a blank, or in another case, than a known key; a switch other than\n"
    "yes or no (in any case), which reads as no; a value that set would refuse;\n"
    "a line that ends in a carriage return; an earlier line of a key given\n"
    "again; a known key without '='.  Exits with status 0 when there is none\n"
    "(no file at all among them), 1 when there is one or the file cannot be\n"
    "read.  A password is never printed.\n",
    {},
    Operands::kNone,
    true,
    RunCheck,
};

}  // namespace velkcli
