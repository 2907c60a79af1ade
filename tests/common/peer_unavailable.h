// What a test does when a peer it needs (a server, a program, a library the
// tests were built with) is not there for it. A peer that is not installed
// skips the test: the reason says "is not installed". A peer that is
// installed but did not start fails the test with what the peer said, so a
// broken peer can never turn a run green by taking its tests out of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline bool PeerNotInstalled(const std::string& why) { return why.find("is not installed") != std::string::npos; }

#define QN_PEER_UNAVAILABLE(why)                         \
  do {                                                   \
    const std::string qn_peer_why_ = (why);              \
    if (PeerNotInstalled(qn_peer_why_)) {                \
      GTEST_SKIP() << qn_peer_why_;                      \
    } else {                                             \
      FAIL() << "the peer did not start: " << qn_peer_why_; \
    }                                                    \
  } while (0)

// Something the build makes (a program, the distribution, a dictionary) that
// this test needs is missing. A partial build outside CI skips the test; CI
// builds everything, so there it fails.
#define QN_NOT_BUILT(why)                                   \
  do {                                                      \
    const std::string qn_built_why_ = (why);                \
    if (std::getenv("CI") == nullptr) {                     \
      GTEST_SKIP() << qn_built_why_;                        \
    } else {                                                \
      FAIL() << "CI builds everything: " << qn_built_why_;  \
    }                                                       \
  } while (0)
