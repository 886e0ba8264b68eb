// SPDX-License-Identifier: MIT
// A change's rewrite: the cache made again after a hand edit, every file's
// text made from nothing, each file rewritten or removed when its text
// changed, the command run, and the change's line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bridges/export.h"
#include "bridges/pac.h"
#include "bridges/relay_env.h"
#include "cli/json.h"
#include "cli/output.h"
#include "cli/reads.h"
#include "velkproxy.h"
#include "watch/watch.h"

namespace velkcli {
namespace {

// The files' texts, each made once a change; none when it cannot be made.
struct Texts {
    std::optional<std::string> env, credential_env, pac;
    bool wants_credential = false;

    const std::optional<std::string> &Of(Kind kind) const {
        return kind == Kind::kEnv ? env : kind == Kind::kPac ? pac : credential_env;
    }
};

// What a change did to the files, for its line.
struct Done {
    std::vector<std::string> rewritten, removed, errors;
};

Texts MakeTexts(const Options &options) {
    bool need_env = false, need_credential = false, need_pac = false;
    for (const Target &t : options.targets) {
        need_env = need_env || t.kind == Kind::kEnv;
        need_credential = need_credential || t.kind == Kind::kCredentialEnv;
        need_pac = need_pac || t.kind == Kind::kPac;
    }
    Texts texts;
    Exports values;
    if (options.relay) {
        // The same text whatever changes; no client needs the credential.
        texts.env = EnvText(RelayExports(*options.relay), options.format);
        texts.credential_env = "";
    } else if ((need_env || need_credential) && ConfigurationReadable("watch") &&
               ProxyExports("watch", false, values, &texts.wants_credential)) {
        texts.env = EnvText(values, options.format);
        if (need_credential && !texts.wants_credential) {
            texts.credential_env = "";  // none: the file is removed
        } else if (need_credential && ProxyExports("watch", true, values)) {
            texts.credential_env = EnvText(values, options.format);
        }
    }
    std::string pac_text;
    if (need_pac && ConfigurationReadable("watch") && PacText(pac_text))
        texts.pac = std::move(pac_text);
    return texts;
}

void Keep(const Target &t, const Texts &texts, Done &done) {
    const std::optional<std::string> &text = texts.Of(t.kind);
    if (!text) {
        done.errors.push_back(t.path +
                              ": not made: the configuration or the interfaces cannot be read");
        return;
    }
    if (t.kind == Kind::kCredentialEnv && !texts.wants_credential) {
        if (::unlink(t.path.c_str()) == 0)
            done.removed.push_back(t.path);
        else if (errno != ENOENT)
            done.errors.push_back(t.path + ": cannot remove: " + std::strerror(errno));
        return;
    }
    Access access = AccessOf(t.kind);
    if (AlreadyHolds(t.path, *text, access)) return;
    std::string error;
    if (WriteAtomically(t.path, *text, access, error))
        done.rewritten.push_back(t.path);
    else
        done.errors.push_back(error);
}

}  // namespace

// One line on standard output says what changed, what was rewritten or
// removed, and how the command ended.
void Refresh(const Options &options, const Changes &changes, bool first) {
    JsonObject line;
    line.List("changed", first ? std::vector<std::string>{"start"} : changes.What());
    if (!changes.interface_names.empty()) line.List("interfaces", changes.interface_names);
    Done done;
    // A hand edit reaches the library's readers only through its cache.
    if (changes.configuration || first) {
        int status = ConfCacheUpdate();
        if (status != 0) done.errors.push_back(std::string("cache: ") + VELKProxyStrError(status));
    }
    Texts texts = MakeTexts(options);
    for (const Target &t : options.targets) Keep(t, texts, done);
    line.List("rewritten", done.rewritten).List("removed", done.removed);
    if (options.command && (!done.rewritten.empty() || !done.removed.empty()))
        line.Number("exec", RunCommand(*options.command));
    if (!done.errors.empty()) line.List("errors", done.errors);
    Answer(line.Done());
    std::fflush(stdout);
}

}  // namespace velkcli
