// What every verb of the command shares: exit statuses, messages, answers,
// owners of the library's records and the buffer sizes of its queries.
#ifndef VELKPROXY_TOOLS_COMMAND_H
#define VELKPROXY_TOOLS_COMMAND_H

#include <netinet/in.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velkproxy.h"

namespace velkcli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The interface enumeration's own limit, and the bypass decision's: at most
// 32 names per call.
inline constexpr int kMaxInterfaces = 32;

// The configuration that the library reads, as its header names it.
inline constexpr char kConfigurationPath[] = "/etc/proxy.conf";

// The resolver's table of names, whose local ones no_proxy lists.
inline constexpr char kHostsPath[] = "/etc/hosts";

// A message on standard error, after "velkproxy: " and before a line feed.
[[gnu::format(printf, 1, 2)]] void Say(const char *format, ...);

// One answer line on standard output.
void Answer(std::string_view line);

const char *NoMemory();

// Closes its descriptor on every path.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct InfoDeleter {
    void operator()(VELK_PROXY_INFO *rec) const noexcept { VELKProxyInfoFree(rec); }
};
struct SettingDeleter {
    void operator()(VELK_PROXY_SETTING *rec) const noexcept { VELKProxySettingFree(rec); }
};
using Info = std::unique_ptr<VELK_PROXY_INFO, InfoDeleter>;
using Setting = std::unique_ptr<VELK_PROXY_SETTING, SettingDeleter>;

// The library loads the defaults when it cannot read the configuration, and
// an answer made of them looks like a real one.  So a verb that reads asks
// first: false after a message when the file exists but cannot be read.
bool ConfigurationReadable(const char *verb);
// The same without a message: false with the reason in `why`.
bool ConfigurationReadable(std::string &why);

// True when the library's read missed values of /etc/proxy.conf (or may
// have, for all it can tell), as with a trusted empty cache: a record loaded
// now holds the defaults, and saved it would replace the real values.
bool ConfigurationUnread();

// The address query's "host:port" for `type` into `out`, empty when there
// is none: the query's answer.  The queries never shorten a text, they
// fail; the buffer grows to the size that the library names then.
int AddressText(int type, std::string &out);

// The credential query's "user:password" into `out`, empty when the proxy
// wants none; false after a message that names `verb`.
bool CredentialText(const char *verb, std::string &out);

// A fixed-size text field of a record, which may fill it without a NUL.
std::string Field(const char *text, std::size_t size);

// An interface whose subnet the bypass decision tests: up, with a carrier,
// and an IPv4 address and netmask.
struct RunningSubnet {
    std::string name;
    std::string mask_text;
    in_addr address;
    in_addr mask;
};

// The running interfaces' subnets, in the listing's order; false after a
// message that names `verb` when the interfaces cannot be listed.
bool RunningSubnets(const char *verb, std::vector<RunningSubnet> &out);

}  // namespace velkcli

#endif
