/*
 * Checks the mapping from port numbers to device paths, with its environment override, and the
 * parsing of port names.
 */
#include "platform/os/com_ports.h"

#include <gtest/gtest.h>
#include <cstdlib>

TEST(ComPorts, NamesMapToDeviceFilesAndTheEnvironmentOverridesOne) {
  unsetenv("QN_COM2");
  EXPECT_EQ(ComDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(ComDevicePath(2), "/dev/ttyS1");
  setenv("QN_COM2", "/dev/pts/7", 1);
  EXPECT_EQ(ComDevicePath(2), "/dev/pts/7");
  // An empty variable counts as unset, so the default path returns.
  setenv("QN_COM2", "", 1);
  EXPECT_EQ(ComDevicePath(2), "/dev/ttyS1");
  unsetenv("QN_COM2");
}

TEST(ComPorts, PortNumbers) {
  struct { const char* name; int port; } cases[] = {
      {"COM1", 1}, {"com12", 12}, {"COM", 0}, {"COMx", 0}, {"LPT1", 0}, {"COM1a", 0}, {"", 0}};
  // Zero marks a name that is no port.
  for (const auto& c : cases) EXPECT_EQ(ComPortNumber(c.name), c.port) << c.name;
}
