// The phone dialler on a pseudo-terminal standing in for the modem, with
// scripted answers to its boxes.
#include "fax/ui/qn_dialer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/os/serial_device.h"
#include "platform/os/telephony.h"
#include "ui_test_support.h"

namespace {

// The modem's end of COM<port>.
class TModemLine {
 public:
  // Opens a pseudo-terminal pair and publishes the slave's path as QN_COM<port>, so port 3 sets
  // QN_COM3. What is written to the slave is read back on the master.
  explicit TModemLine(int port) : port_(port) {
    char name[256] = {};
    openpty(&master_, &slave_, name, nullptr, nullptr);
    termios t;
    tcgetattr(slave_, &t);
    // A new terminal turns \n into \r\n on output by default; raw mode passes bytes through
    // unchanged.
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    path_ = name;
    setenv(("QN_COM" + std::to_string(port)).c_str(), name, 1);
  }
  ~TModemLine() {
    unsetenv(("QN_COM" + std::to_string(port_)).c_str());
    close(master_);
    close(slave_);
  }
  // Everything written so far.
  std::string Written() {
    std::string got;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      // 200 ms of silence ends the reading, so an empty result costs that wait. Bytes read are
      // gone: a second call returns only newer ones.
      if (poll(&p, 1, 200) <= 0) return got;
      char buffer[256];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return got;
      got.append(buffer, static_cast<size_t>(n));
    }
  }
  const std::string& Path() const { return path_; }

 private:
  int port_;
  // Holding the slave open keeps the master readable after the dialler closes its own descriptor;
  // with no slave open, Linux reports a hangup.
  int master_ = -1, slave_ = -1;
  std::string path_;
};

TEST(Dialer, DialsThroughTheModemAndHangsUpAfterTheUsersOk) {
  TestApplication();
  TModemLine line(3);
  TDialer dialer(nullptr);
  dialer.SetComPort(dpCOM3);
  dialer.SetDialCommand("ATDP");
  dialer.SetNumberToDial("5551234");
  TTestPrompts prompts;
  prompts.Answer(mrOk, "Pick up phone, wait until number finishes dialing, click OK");
  EXPECT_EQ(dialer.Dial(), "OK");
  EXPECT_EQ(line.Written(), "ATDP5551234\r\nATH\r\n");
  ASSERT_EQ(prompts.Shown().size(), 1u);
  EXPECT_EQ(prompts.Shown()[0].Type, mtInformation);
}

TEST(Dialer, ConfirmationNoWritesNothing) {
  TestApplication();
  TModemLine line(1);
  TDialer dialer(nullptr);
  dialer.SetConfirm(true);
  dialer.SetLanguage(dlGerman);
  dialer.SetDialCommand("ATDT");
  dialer.SetNumberToDial("0301234");
  TTestPrompts prompts;
  prompts.Answer(mrNo, "Wollen Sie die Nummer 0301234 w\xE4hlen ?");
  // Preset so that a refused confirmation can be seen to leave the caller's string untouched.
  std::string result = "before";
  dialer.Dial(result);
  EXPECT_EQ(result, "before");
  EXPECT_EQ(line.Written(), "");
}

TEST(Dialer, AHeldPortCannotBeOpened) {
  TestApplication();
  TModemLine line(2);
  uint32_t error = 0;
  // Held until Dial has returned, so the dialler's own open meets a port in use. The slave that
  // TModemLine keeps open does not block this call.
  int held = SerialOpen(line.Path(), error);
  ASSERT_GE(held, 0);
  TDialer dialer(nullptr);
  dialer.SetComPort(dpCOM2);
  dialer.SetLanguage(dlDutch);
  dialer.SetDialCommand("ATDT");
  dialer.SetNumberToDial("123");
  TTestPrompts prompts;
  prompts.Answer(mrOk, "Kan  COM2 niet openen");
  EXPECT_EQ(dialer.Dial(), "COMOPENERROR");
  EXPECT_EQ(prompts.Shown().at(0).Type, mtError);
  SerialClose(held);
}

TEST(Dialer, OnlyDialCharactersReachTheModem) {
  TestApplication();
  TModemLine line(4);
  TDialer dialer(nullptr);
  dialer.SetComPort(dpCOM4);
  // A \r in the number would end the command and let ATZ start another, so Dial refuses the whole
  // entry and strips nothing. Accepted text goes out as given, spaces and lower case included.
  struct {
    const char* command;
    const char* number;
    bool ok;
  } cases[] = {
      {"ATDT", "555\rATZ", false},  {"ATDT", "555;ATH", false},   {"ATDT", "555\"", false},
      {"ATDT;ATZ", "555", false},   {"ATDTP", "555", false},      {"ATX", "555", false},
      {"atdt", "+1 (555) 123-4567", true}, {"ATD", "*70,W9#12.34/5@!AbCd", true},
  };
  for (const auto& c : cases) {
    dialer.SetDialCommand(c.command);
    dialer.SetNumberToDial(c.number);
    TTestPrompts prompts;
    prompts.Answer(mrOk, c.ok ? "Pick up phone" : "Unable to dial number");
    EXPECT_EQ(dialer.Dial(), c.ok ? "OK" : "DIALERROR") << c.command << c.number;
    // Reading also empties the line for the next case, since one terminal serves them all.
    std::string written = line.Written();
    EXPECT_EQ(written, c.ok ? std::string(c.command) + c.number + "\r\nATH\r\n" : "") << c.number;
  }
}

TEST(Dialer, TelephonyIsNotAvailableHere) {
  TDialer dialer(nullptr);
  dialer.SetMode(mTapi);
  // Of these 100 digits the first 80 are kept as the destination, recorded even though Dial
  // reports failure.
  dialer.SetNumberToDial(std::string(100, '5'));
  EXPECT_EQ(dialer.Dial(), "TapiNotAvailable");
  EXPECT_EQ(LastTapiDestination(), std::string(80, '5'));
}

}  // namespace
