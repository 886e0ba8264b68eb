// SPDX-License-Identifier: MIT
// velkproxy: the appliance's proxy configuration and decisions on the command
// line, for administrators and shell scripts.  It calls only the library's
// exported functions, so it is answered as any client program would be.
// Answers go to standard output, everything else to standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "cli/output.h"
#include "cli/reads.h"
#include "cli/verbs.h"
#include "config/key_list.h"

#ifndef VELKPROXY_VERSION_TEXT
#error "the build defines VELKPROXY_VERSION_TEXT as the project's version"
#endif

namespace velkcli {
namespace {

constexpr const Verb *kVerbs[] = {
#define VELKCLI_VERB(object) &object,
#include "cli/verbs.def"
#undef VELKCLI_VERB
};

const Verb *FindVerb(std::string_view name) {
    for (const Verb *verb : kVerbs)
        if (name == verb->name) return verb;
    return nullptr;
}

void PrintUsage(std::FILE *out) {
    std::fputs(
        "Usage: velkproxy VERB [OPTION...] [ARGUMENT...]\n"
        "Shows and changes the proxy configuration, and answers whether a URL or a\n"
        "host goes through the proxy, as the proxy library answers its programs.\n"
        "\nVerbs:\n",
        out);
    for (const Verb *verb : kVerbs) std::fprintf(out, "  velkproxy %s\n", verb->synopsis);
    std::fputs(
        "\nOptions:\n"
        "  -h, --help   this help; velkproxy VERB --help for a verb's\n"
        "  --version    the version\n"
        "\nExit status: 0 done, 1 a query or a save failed, 2 wrong usage.\n",
        out);
}

// Words for the shell's completion, one a line: the verbs, a verb's
// options, the keys, or the keys that are switches.
int CompletionWords(int argc, char **argv) {
    std::string_view what = argc > 2 ? argv[2] : "";
    if (what == "verbs" && argc == 3) {
        for (const Verb *verb : kVerbs) Answer(verb->name);
    } else if (what == "options" && argc == 4) {
        const Verb *verb = FindVerb(argv[3]);
        if (verb == nullptr) return kExitUsage;
        for (const OptionDef &option : verb->options) Answer(option.name);
        Answer("--help");
    } else if ((what == "keys" || what == "switches") && argc == 3) {
        for (const Key &key : AllKeys())
            if (what == "keys" || key.kind == KeyKind::kSwitch) Answer(key.name);
    } else {
        Say("--completion-words takes verbs, options VERB, keys or switches");
        return kExitUsage;
    }
    return kExitOk;
}

// Reports a failed write of the answers, which would otherwise pass unseen.
int Finish(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Say("cannot write to standard output: %s", std::strerror(errno));
        return kExitFailed;
    }
    return status;
}

int Run(int argc, char **argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    std::string_view first = argv[1];
    if (first == "-h" || first == "--help") {
        PrintUsage(stdout);
        return Finish(kExitOk);
    }
    if (first == "--version") {
        Answer("velkproxy " VELKPROXY_VERSION_TEXT);
        return Finish(kExitOk);
    }
    if (first == "--completion-words") return Finish(CompletionWords(argc, argv));
    const Verb *verb = FindVerb(first);
    if (verb == nullptr) {
        Say("unknown verb '%s'; try velkproxy --help", argv[1]);
        return kExitUsage;
    }
    Args args;
    if (!ParseArgs(*verb, argc - 2, argv + 2, args)) {
        Say("try velkproxy %s --help", verb->name);
        return kExitUsage;
    }
    if (args.help) {
        std::printf("Usage: velkproxy %s\n%s", verb->synopsis, verb->help);
        return Finish(kExitOk);
    }
    if (verb->operands == Operands::kNone && !args.operands.empty()) {
        Say("%s takes no argument; try velkproxy %s --help", verb->name, verb->name);
        return kExitUsage;
    }
    if ((verb->operands == Operands::kSome || verb->operands == Operands::kCommand) &&
        args.operands.empty()) {
        Say("%s needs an argument; try velkproxy %s --help", verb->name, verb->name);
        return kExitUsage;
    }
    if (verb->reads_configuration && !ConfigurationReadable(verb->name)) return kExitFailed;
    return Finish(verb->run(args));
}

}  // namespace
}  // namespace velkcli

int main(int argc, char **argv) {
    try {
        return velkcli::Run(argc, argv);
    } catch (const std::bad_alloc &) {
        velkcli::Say("%s", velkcli::NoMemory());
        return velkcli::kExitFailed;
    }
}
