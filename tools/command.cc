/*
 * Prints messages and answers, tells whether the configuration could be read, and wraps the
 * library's queries for the verbs. Messages go to standard error and answers to standard output,
 * so a caller can capture the answers alone. The credential query first sizes its buffer from the
 * loaded setting, and the subnet listing keeps only the interfaces that are usable for a bypass
 * test. The functions keep no state between calls.
 */
#include "command.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace velkcli {

void Say(const char *format, ...) {
    std::fputs("velkproxy: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Writes by length, because a string_view need not end in a NUL.
void Answer(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

const char *NoMemory() {
    return VELKProxyStrError(PROXY_ERR_ALLOC);
}

bool ConfigurationReadable(std::string &why) {
    // Opened rather than tested with access(2), which asks with the real
    // ids, not with the ones that the library's own open runs with.
    int fd = ::open(kConfigurationPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return true;  // no configuration: the defaults are its answer
        why = std::string("cannot read ") + kConfigurationPath + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

bool ConfigurationReadable(const char *verb) {
    std::string why;
    if (ConfigurationReadable(why)) return true;
    Say("%s: %s", verb, why.c_str());
    return false;
}

// A list from the library proves that entries were read. A null one may mean an empty file or a
// failed read, so the file itself is scanned for an entry, and whatever cannot be determined after
// a successful open counts as unread.
bool ConfigurationUnread() {
    if (ConfKV *list = ConfFile2List(kConfigurationPath)) {
        ConfListFree(list);
        return false;
    }
    int fd = ::open(kConfigurationPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        // Missing, or not a regular file: no configuration, as the library
        // reads it.  Otherwise we cannot read it either.
        return ::stat(kConfigurationPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    }
    bool lines = false;
    if (::fstat(fd, &st) != 0) {
        lines = true;
    } else if (S_ISREG(st.st_mode)) {
        // A line with '=' before any NUL is an entry.
        bool in_text = true;
        char buf[4096];
        ssize_t n;
        while (!lines && (n = ::read(fd, buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                lines = true;
                break;
            }
            for (char c : std::string_view(buf, static_cast<std::size_t>(n))) {
                if (c == '\n')
                    in_text = true;
                else if (c == '\0')
                    in_text = false;
                else if (c == '=' && in_text)
                    lines = true;
            }
        }
    }
    ::close(fd);
    return lines;
}

// Takes the larger need of the two proxy types, and at least 64 bytes. The 2 added covers the
// colon and the final NUL: a host of 100 characters with an empty port needs 100 + 3 + 2 = 105. A
// record that fails to load adds nothing.
int AddressBufferSize() {
    std::size_t size = 64;
    for (int type : {PROXY_TYPE_HTTP, PROXY_TYPE_HTTPS}) {
        Info info(VELKProxyInfoInit(type));
        if (!info) continue;
        const char *host = VELKProxyInfoAttrGet(info.get(), PROXY_INFO_HOST);
        const char *port = VELKProxyInfoAttrGet(info.get(), PROXY_INFO_PORT);
        // An empty port is replaced by a default of at most three digits.
        std::size_t need = (host ? std::strlen(host) : 0) +
                           std::max<std::size_t>(port ? std::strlen(port) : 0, 3) + 2;
        size = std::max(size, need);
    }
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

int CredentialBufferSize() {
    std::size_t size = 64;
    if (Setting setting{VELKProxySettingInit()}) {
        const char *user = VELKProxySettingAttrStrGet(setting.get(), PROXY_SETTING_USER);
        const char *pwd = VELKProxySettingAttrStrGet(setting.get(), PROXY_SETTING_PWD);
        // The 2 is for the colon between the parts and the final NUL.
        size = std::max(size, (user ? std::strlen(user) : 0) + (pwd ? std::strlen(pwd) : 0) + 2);
    }
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

bool CredentialText(const char *verb, std::string &out) {
    int size = CredentialBufferSize();
    std::vector<char> buf(size, '\0');
    int rc = VELKProxyGetAuth(buf.data(), size);
    if (rc < 0) {
        Say("%s: the credential query failed", verb);
        return false;
    }
    // An answer of 0 clears any earlier text in out; a failed query leaves out as it was.
    out = rc == 1 ? buf.data() : "";
    return true;
}

// strnlen stops at the field's size, so a field filled to its last byte is not read past its end.
std::string Field(const char *text, std::size_t size) {
    return std::string(text, ::strnlen(text, size));
}

// Appends to out without clearing it.
bool RunningSubnets(const char *verb, std::vector<RunningSubnet> &out) {
    InterfaceInfo list[kMaxInterfaces];
    std::memset(list, 0, sizeof list);
    int count = GetInterfaceInfo(list, kMaxInterfaces, IFLIST_NO_SLAVE);
    if (count < 0) {
        Say("%s: cannot list the network interfaces", verb);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const InterfaceInfo &rec = list[i];
        // The same records the bypass decision passes over.
        if ((rec.ifFlags & IFF_UP) == 0 || rec.linkStatus == 0) continue;
        RunningSubnet subnet{Field(rec.szName, sizeof rec.szName),
                             Field(rec.szNetmask, sizeof rec.szNetmask),
                             {},
                             {}};
        // inet_pton returns 1 only for a valid IPv4 text, so a record with an empty or malformed
        // address or netmask is passed over and the listing goes on.
        if (inet_pton(AF_INET, Field(rec.szAddr, sizeof rec.szAddr).c_str(), &subnet.address) !=
                1 ||
            inet_pton(AF_INET, subnet.mask_text.c_str(), &subnet.mask) != 1)
            continue;
        out.push_back(std::move(subnet));
    }
    return true;
}

}  // namespace velkcli
