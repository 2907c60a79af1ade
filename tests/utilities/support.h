// What the utilities' tests share: running a peer program through the
// shell, and running a check as a user without privileges.
#pragma once

#include <functional>
#include <string>

// The standard output of `sh -c command`; status, when given, gets its exit
// code (-1 when it did not exit normally).
std::string Shell(const std::string& command, int* status = nullptr);

// The user id checks run as when the tests run as root, who reads and
// writes everything: nobody.
inline constexpr unsigned kUnprivilegedId = 65534;

// Runs body in a forked child, as kUnprivilegedId (user and group, no
// other groups) when the tests run as root, and answers its exit code: 0
// for a check that held, -1 when the child did not exit normally, 100 when
// it could not change its user.
int ExitCodeAsUnprivileged(const std::function<int()>& body);
