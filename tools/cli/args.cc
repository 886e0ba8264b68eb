// SPDX-License-Identifier: MIT
// A verb's options and operands.  Options may stand anywhere among the
// operands, as "--name value" or "--name=value", until "--"; a verb that
// runs a command line stops at its first operand instead.  An option whose
// value may be left out takes the next argument only where no operand could
// stand, so that "exec --relay curl URL" runs curl.
#include <algorithm>

#include "cli/output.h"
#include "cli/verbs.h"

namespace velkcli {

bool Args::Has(std::string_view name) const {
    return std::any_of(options.begin(), options.end(),
                       [&](const auto &o) { return o.first == name; });
}

const std::string *Args::Value(std::string_view name) const {
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->first == name) return &it->second;
    return nullptr;
}

bool ParseArgs(const Verb &verb, int argc, char **argv, Args &out) {
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            out.operands.push_back(argv[i]);
            if (verb.operands == Operands::kCommand) options_done = true;
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            out.help = true;
            continue;
        }
        std::string_view name = arg.substr(0, arg.find('='));
        const OptionDef *def = nullptr;
        for (const OptionDef &o : verb.options)
            if (name == o.name) def = &o;
        if (def == nullptr) {
            Say("%s: unknown option '%.*s'", verb.name, static_cast<int>(name.size()), name.data());
            return false;
        }
        std::string value;
        if (name.size() < arg.size()) {
            if (!def->takes_value && !def->optional_value) {
                Say("%s: %s takes no value", verb.name, def->name);
                return false;
            }
            value = arg.substr(name.size() + 1);
        } else if (def->takes_value) {
            if (i + 1 == argc) {
                Say("%s: %s needs a value", verb.name, def->name);
                return false;
            }
            value = argv[++i];
        } else if (def->optional_value && verb.operands == Operands::kNone && i + 1 < argc &&
                   argv[i + 1][0] != '-' && argv[i + 1][0] != '\0') {
            value = argv[++i];
        }
        out.options.emplace_back(def->name, std::move(value));
    }
    return true;
}

}  // namespace velkcli
