// SPDX-License-Identifier: MIT
// A name server on 127.0.0.1:53 of the test's own network namespace, for
// resolver states that a test cannot get from files: no answer at all, a
// refusal, a server failure, a name that does not exist, a name without an
// address, and a few names it knows.
#ifndef VELKPROXY_TESTS_DNS_RESPONDER_H
#define VELKPROXY_TESTS_DNS_RESPONDER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace dns {

// What the server does with a query for a name it does not know.
enum class Reply {
    kDrop,      // reads it and never answers
    kRefused,   // RCODE 5
    kServFail,  // RCODE 2
    kNxDomain,  // RCODE 3
    kNoData,    // RCODE 0 without an answer
};

class Responder {
public:
    // Serves until destroyed; `known` maps names to the IPv4 address that an
    // A query gets (any other query for them gets no answer and RCODE 0).
    // bound() is false when the port could not be taken.
    Responder(Reply reply, std::map<std::string, std::string> known)
        : reply_(reply), known_(std::move(known)) {
        sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = sock_ >= 0 && stop_ >= 0 &&
                 ::bind(sock_, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
        if (bound_) thread_ = std::thread([this] { Serve(); });
    }
    Responder(const Responder &) = delete;
    Responder &operator=(const Responder &) = delete;
    ~Responder() {
        if (thread_.joinable()) {
            std::uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (sock_ >= 0) ::close(sock_);
        if (stop_ >= 0) ::close(stop_);
    }

    bool bound() const { return bound_; }
    // Queries received so far.
    int queries() const { return queries_.load(); }

private:
    void Serve() {
        for (;;) {
            pollfd fds[2] = {{sock_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            unsigned char msg[512];
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = ::recvfrom(sock_, msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&from),
                                   &fromLen);
            if (n < 12) continue;
            ++queries_;
            std::size_t len = static_cast<std::size_t>(n);
            if (Answer(msg, len, sizeof msg))
                ::sendto(sock_, msg, len, 0, reinterpret_cast<sockaddr *>(&from), fromLen);
        }
    }

    // Turns the query in `msg` into its answer; false: no answer.
    bool Answer(unsigned char *msg, std::size_t &len, std::size_t cap) const {
        // The question's name, its end and its type.
        std::string name;
        std::size_t at = 12;
        while (at < len && msg[at] != 0) {
            std::size_t label = msg[at];
            if (at + 1 + label > len) return false;
            if (!name.empty()) name += '.';
            name.append(reinterpret_cast<const char *>(msg + at + 1), label);
            at += 1 + label;
        }
        if (at + 5 > len) return false;
        const unsigned type = (msg[at + 1] << 8) | msg[at + 2];
        len = at + 5;  // the question is kept, anything after it dropped
        msg[2] = static_cast<unsigned char>(0x80 | (msg[2] & 0x01));  // QR, RD kept
        msg[3] = 0x80;                                                // RA, RCODE 0
        std::memset(msg + 6, 0, 6);  // no answer, authority or additional records
        auto it = known_.find(name);
        if (it != known_.end()) {
            in_addr address{};
            if (type != 1 || ::inet_pton(AF_INET, it->second.c_str(), &address) != 1) return true;
            const unsigned char record[] = {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
            if (len + sizeof record + 4 > cap) return false;
            std::memcpy(msg + len, record, sizeof record);
            std::memcpy(msg + len + sizeof record, &address, 4);
            len += sizeof record + 4;
            msg[7] = 1;
            return true;
        }
        switch (reply_) {
            case Reply::kDrop:
                return false;
            case Reply::kRefused:
                msg[3] |= 5;
                return true;
            case Reply::kServFail:
                msg[3] |= 2;
                return true;
            case Reply::kNxDomain:
                msg[3] |= 3;
                return true;
            case Reply::kNoData:
                return true;
        }
        return false;
    }

    Reply reply_;
    std::map<std::string, std::string> known_;
    int sock_ = -1;
    int stop_ = -1;
    bool bound_ = false;
    std::atomic<int> queries_{0};
    std::thread thread_;
};

}  // namespace dns

#endif
