// SPDX-License-Identifier: MIT
// What the dispatch knows of a verb, and the arguments it hands the verb.
#ifndef VELKPROXY_TOOLS_VERBS_H
#define VELKPROXY_TOOLS_VERBS_H

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkcli {

struct OptionDef {
    const char *name;
    bool takes_value;
    // A value only after '=', or as the next argument of a verb that takes
    // no operand; without one the option stands alone.
    bool optional_value = false;
};

struct Args {
    std::vector<const char *> operands;
    std::vector<std::pair<std::string, std::string>> options;
    bool help = false;

    bool Has(std::string_view name) const;
    // The last value given for `name`, or null.
    const std::string *Value(std::string_view name) const;
};

enum class Operands {
    kNone,     // no operand
    kAny,      // any number, options anywhere among them
    kSome,     // at least one, options anywhere among them
    kCommand,  // a command line: the first operand ends the options
};

struct Verb {
    const char *name;
    const char *synopsis;
    const char *help;
    std::span<const OptionDef> options;
    Operands operands;
    // Checked by the dispatch before the verb runs (ConfigurationReadable).
    bool reads_configuration;
    int (*run)(const Args &);
};

// The arguments after the verb's name; false after a message.
bool ParseArgs(const Verb &verb, int argc, char **argv, Args &out);

#define VELKCLI_VERB(object) extern const Verb object;
#include "cli/verbs.def"
#undef VELKCLI_VERB

}  // namespace velkcli

#endif
