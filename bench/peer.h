// The comparison library of the URL figures, libproxy, when it is installed:
// loaded at run time, so that the benchmark builds and runs without it.
#ifndef VELKPROXY_BENCH_PEER_H
#define VELKPROXY_BENCH_PEER_H

namespace peer {

// Loads libproxy.so.1 and makes its factory, with the same proxies and the
// private ranges as no_proxy in its environment.  False, with nothing
// loaded, when it is not installed.
bool Load();
// Its answer for `url`, its list of proxies released: the number of them,
// or -1.
long Resolve(const char *url);

}  // namespace peer

#endif
