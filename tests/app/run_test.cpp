// The program run as a user runs it, from a program folder laid out as
// `make layout` lays it out, on a virtual X display with a window manager:
// the window maps maximised under its caption, a second start ends at once
// and leaves the first, and closing the window through the window manager
// ends the program cleanly with Backup empty and the window state stored;
// with a notification area the icon docks there and brings the window back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <thread>

#include "app_harness.h"

namespace fs = std::filesystem;

namespace {

// A gate that holds programs started through it until it opens, so that
// they all start in the same instant.
struct TGate {
  int fds[2] = {-1, -1};
  TGate() {
    if (::pipe(fds) != 0) fds[0] = fds[1] = -1;
  }
  ~TGate() {
    Open();
    if (fds[0] >= 0) ::close(fds[0]);
  }
  void Open() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
};

// Starts a program with its own environment additions; its output goes to
// outputFd when given (else it is left as it is). Through a gate it waits
// until the gate opens.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& dir = "", int outputFd = -1, TGate* gate = nullptr) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (gate != nullptr) {
      ::close(gate->fds[1]);
      char c;
      while (::read(gate->fds[0], &c, 1) > 0) {
      }
    }
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    ::unsetenv("QT_QPA_PLATFORM");
    if (outputFd >= 0) ::dup2(outputFd, 1);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Waits up to seconds for the child; answers its exit code, 128 when a
// signal ended it, -1 while it runs on.
int WaitFor(pid_t pid, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (WaitFor(pid, 5) == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// Polls until the condition holds or the seconds are up.
bool Within(int seconds, const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// What a virtual display runs beside openbox.
struct TSessionOptions {
  // trayer as the notification area (top right, 100 x 24 pixels).
  bool Tray = false;
  // openbox gives the focus to a window when it maps; without it a new
  // window maps and is never activated, as when the user works in another
  // window while the program starts.
  bool FocusNewWindows = true;
};

// A virtual display with openbox on it, stopped by PID at the end.
class TXSession {
 public:
  explicit TXSession(const std::string& tempDir, TSessionOptions options = {}) : tempDir_(tempDir) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // Xvfb picks a free display and writes its number once it accepts
    // clients.
    xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp"},
                  {});
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      why_ = "Xvfb did not start";
      return;
    }
    display_ = ":" + number;
    // openbox is up when it has claimed the root window as the manager (its
    // check window named on the root). On a busy machine its first attempt
    // to open the display can fail; it is started again then.
    std::vector<std::string> openbox{"openbox", "--sm-disable"};
    if (!options.FocusNewWindows) {
      std::ifstream in("/etc/xdg/openbox/rc.xml", std::ios::binary);
      std::string rc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string focusNew = "<focusNew>yes</focusNew>";
      const size_t at = rc.find(focusNew);
      if (at == std::string::npos) {
        why_ = "no <focusNew> in /etc/xdg/openbox/rc.xml";
        return;
      }
      rc.replace(at, focusNew.size(), "<focusNew>no</focusNew>");
      std::ofstream(tempDir_ + "/rc.xml", std::ios::binary) << rc;
      openbox.insert(openbox.end(), {"--config-file", tempDir_ + "/rc.xml"});
    }
    wm_ = Spawn(openbox, Env());
    const bool managed = Within(60, [&] {
      if (Output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id #") != std::string::npos) return true;
      if (WaitFor(wm_, 0) != -1) wm_ = Spawn(openbox, Env());
      return false;
    });
    if (!managed) {
      why_ = "openbox did not take the display " + display_ + " as its window manager within 60 s";
      return;
    }
    if (options.Tray) {
      tray_ = Spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
                     "--height", "24"},
                    Env());
      if (!Within(60, [this] { return !Output("xdotool search --classname '^trayer$'").empty(); })) {
        why_ = "trayer did not map its notification area within 60 s";
        return;
      }
    }
    ready_ = true;
  }
  ~TXSession() {
    Stop(tray_);
    Stop(wm_);
    Stop(xvfb_);
  }
  // The display, its window manager and (when asked) the notification area
  // are all up; else Why() says which did not come.
  bool Ready() const { return ready_; }
  const std::string& Why() const { return why_; }
  std::vector<std::string> Env() const {
    return {"DISPLAY=" + display_, "TMPDIR=" + tempDir_, "XDG_RUNTIME_DIR=" + tempDir_};
  }
  std::string Output(const std::string& command) const {
    return RunCommand("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
  }

 private:
  std::string tempDir_;
  std::string display_;
  std::string why_;
  bool ready_ = false;
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  pid_t tray_ = -1;
};

// Closes the window as the user does, with Alt+F4 through the window
// manager, and answers the program's exit code. A key pressed while a busy
// window manager has not yet given the window the focus is lost, as for a
// user, who presses it again; a program that has not ended after three
// presses is stopped, and the answer is -1.
int CloseAsTheUser(const TXSession& x, const std::string& window, pid_t program) {
  for (int press = 1; press <= 3; ++press) {
    x.Output("xdotool windowactivate --sync " + window + " key --clearmodifiers alt+F4");
    const int code = WaitFor(program, 20);
    if (code != -1) return code;
  }
  Stop(program);
  return -1;
}

struct TGeometry {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// Where a window is on the screen, from xdotool's report.
TGeometry GeometryOf(const TXSession& x, const std::string& window) {
  TGeometry g;
  const std::string report = x.Output("xdotool getwindowgeometry " + window);
  std::sscanf(report.c_str() + std::min(report.find("Position: "), report.size()), "Position: %d,%d", &g.X, &g.Y);
  std::sscanf(report.c_str() + std::min(report.find("Geometry: "), report.size()), "Geometry: %dx%d", &g.Width,
              &g.Height);
  return g;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The program folder made as `make layout` makes it, with the built program.
void CopyProgram(TProgramFolder& folder) {
  fs::copy_file(std::string(QN_TEST_BINARY_DIR) + "/app/quillion", folder.File("quillion"));
  fs::permissions(folder.File("quillion"), fs::perms::owner_all);
}

}  // namespace

TEST(RunTest, WindowMapsSecondStartEndsAndCloseIsClean) {
  for (const char* tool :
       {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/import"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, openbox, xdotool, x11-utils, imagemagick)";
  TProgramFolder folder;
  TTempDir runtime;
  ::chmod(runtime.Path().c_str(), 0700);
  CopyProgram(folder);
  TXSession x(runtime.Path());
  ASSERT_TRUE(x.Ready()) << x.Why();
  pid_t first = Spawn({"./quillion"}, x.Env(), folder.Dir());
  std::string window;
  Within(60, [&] {
    std::string found = x.Output("xdotool search --onlyvisible --name 'Quillion 1.7   \\(c\\)'");
    window = found.substr(0, found.find('\n'));
    return !window.empty();
  });
  ASSERT_FALSE(window.empty()) << "the main window did not map";
  // Maximised: as wide as the screen.
  EXPECT_TRUE(Within(20, [&] {
    return x.Output("xdotool getwindowgeometry " + window).find("Geometry: 1024x") != std::string::npos;
  })) << x.Output("xdotool getwindowgeometry " + window);
  const std::string png = std::string(QN_TEST_BINARY_DIR) + "/tests/app/run_window.png";
  fs::remove(png);
  x.Output("import -window root " + png);
  EXPECT_TRUE(fs::exists(png) && fs::file_size(png) > 1000u);

  // The setup button opens the settings dialog; Escape closes it.
  x.Output("xdotool mousemove --sync 19 56 click 1");
  std::string setup;
  Within(30, [&] {
    std::string found = x.Output("xdotool search --onlyvisible --name 'Quillion Setup'");
    setup = found.substr(0, found.find('\n'));
    return !setup.empty();
  });
  EXPECT_FALSE(setup.empty()) << "the settings dialog did not open";
  if (!setup.empty()) {
    x.Output("import -window root " + std::string(QN_TEST_BINARY_DIR) + "/tests/app/run_setup.png");
    x.Output("xdotool windowactivate --sync " + setup + " key Escape");
    EXPECT_TRUE(Within(30, [&] { return x.Output("xdotool search --onlyvisible --name 'Quillion Setup'").empty(); }));
  }

  // A second start finds the first and ends with 0; the first runs on,
  // and comes back from the minimised state maximised as it was.
  x.Output("xdotool windowminimize --sync " + window);
  EXPECT_TRUE(Within(20, [&] { return x.Output("xdotool search --onlyvisible --name 'Quillion 1.7'").empty(); }));
  pid_t second = Spawn({"./quillion"}, x.Env(), folder.Dir());
  EXPECT_EQ(WaitFor(second, 60), 0);
  EXPECT_EQ(WaitFor(first, 0), -1);
  EXPECT_TRUE(Within(20, [&] {
    return !x.Output("xdotool search --onlyvisible --name 'Quillion 1.7   \\(c\\)'").empty() &&
           x.Output("xdotool getwindowgeometry " + window).find("Geometry: 1024x") != std::string::npos;
  })) << x.Output("xdotool getwindowgeometry " + window);

  // Closing through the window manager ends the program; what a crash
  // would have left in Backup goes.
  std::ofstream(folder.File("Backup/BK000001")) << "left by a crash";
  EXPECT_EQ(CloseAsTheUser(x, window, first), 0);
  EXPECT_TRUE(fs::is_empty(folder.File("Backup")));
  std::vector<std::string> lines = folder.StoredSettings();
  ASSERT_EQ(lines.size(), 150u);
  EXPECT_EQ(lines[47], "Max");
}

// With a notification area, the program's icon docks there; a click on it
// brings the minimised window back.
TEST(RunTest, TrayIconDocksAndBringsTheMinimisedWindowBack) {
  for (const char* tool :
       {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/trayer"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, openbox, xdotool, x11-utils, trayer)";
  TProgramFolder folder;
  TTempDir runtime;
  ::chmod(runtime.Path().c_str(), 0700);
  CopyProgram(folder);
  TXSession x(runtime.Path(), {.Tray = true});
  ASSERT_TRUE(x.Ready()) << x.Why();
  const std::string panel = FirstLine(x.Output("xdotool search --classname '^trayer$'"));
  ASSERT_FALSE(panel.empty()) << "trayer did not start";
  pid_t program = Spawn({"./quillion"}, x.Env(), folder.Dir());
  std::string window;
  Within(60, [&] {
    window = FirstLine(x.Output("xdotool search --onlyvisible --name 'Quillion 1.7   \\(c\\)'"));
    return !window.empty();
  });
  ASSERT_FALSE(window.empty()) << "the main window did not map";
  // The icon is a small window of the program inside the tray's strip at the
  // top right.
  TGeometry icon;
  const bool docked = Within(30, [&] {
    std::string ids = x.Output("xdotool search --classname '^quillion$'");
    for (size_t at = 0; at < ids.size();) {
      size_t end = ids.find('\n', at);
      const std::string id = ids.substr(at, end - at);
      at = end == std::string::npos ? ids.size() : end + 1;
      if (id.empty()) continue;
      TGeometry g = GeometryOf(x, id);
      if (g.Width > 0 && g.Width <= 32 && g.X >= 1024 - 100 && g.Y < 24) {
        icon = g;
        return true;
      }
    }
    return false;
  });
  ASSERT_TRUE(docked) << "no icon docked in the tray";
  x.Output("xdotool windowminimize --sync " + window);
  EXPECT_TRUE(Within(20, [&] { return x.Output("xdotool search --onlyvisible --name 'Quillion 1.7'").empty(); }));
  x.Output("xdotool mousemove --sync " + std::to_string(icon.X + icon.Width / 2) + " " +
           std::to_string(icon.Y + icon.Height / 2) + " click 1");
  EXPECT_TRUE(Within(20, [&] { return !x.Output("xdotool search --onlyvisible --name 'Quillion 1.7'").empty(); }))
      << "a click on the tray icon did not bring the window back";
  // Back as it was, maximised; and that is the state stored at the end.
  EXPECT_TRUE(Within(20, [&] {
    return x.Output("xdotool getwindowgeometry " + window).find("Geometry: 1024x") != std::string::npos;
  })) << x.Output("xdotool getwindowgeometry " + window);
  EXPECT_EQ(CloseAsTheUser(x, window, program), 0);
  std::vector<std::string> lines = folder.StoredSettings();
  ASSERT_EQ(lines.size(), 150u);
  EXPECT_EQ(lines[47], "Max");
}

// One copy runs per user, display and program folder. Of copies started in
// the same instant one runs and the others end with 0; a start without a
// display ends with 1 after its checks and leaves the running copy alone; a
// second display, and another program folder, run copies of their own.
TEST(RunTest, OneCopyPerDisplayAndProgramFolder) {
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xprop"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, openbox, xdotool, x11-utils)";
  TProgramFolder folder;
  TTempDir runtime;
  ::chmod(runtime.Path().c_str(), 0700);
  CopyProgram(folder);
  TXSession x(runtime.Path());
  ASSERT_TRUE(x.Ready()) << "Xvfb did not start";
  auto windows = [](const TXSession& on) {
    const std::string found = on.Output("xdotool search --onlyvisible --name 'Quillion 1.7   \\(c\\)'");
    return static_cast<int>(std::count(found.begin(), found.end(), '\n'));
  };

  pid_t running = -1;
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::vector<pid_t> copies;
    {
      TGate gate;
      for (int n = 0; n < 3; ++n) copies.push_back(Spawn({"./quillion"}, x.Env(), folder.Dir(), -1, &gate));
    }
    // Two end with 0; the third runs and shows its window.
    std::vector<pid_t> left;
    int ended = 0;
    Within(60, [&] {
      left.clear();
      for (pid_t& pid : copies) {
        if (pid < 0) continue;
        int code = WaitFor(pid, 0);
        if (code == -1) {
          left.push_back(pid);
        } else {
          EXPECT_EQ(code, 0);
          pid = -1;
          ++ended;
        }
      }
      return ended == 2 && windows(x) == 1;
    });
    EXPECT_EQ(ended, 2);
    ASSERT_EQ(left.size(), 1u) << "copies running on one program folder";
    EXPECT_EQ(windows(x), 1);
    running = left[0];
    if (trial < 2) {
      // Closed as the user closes it, so that the next trial starts clean.
      const std::string window = FirstLine(x.Output("xdotool search --onlyvisible --name 'Quillion 1.7   \\(c\\)'"));
      ASSERT_EQ(CloseAsTheUser(x, window, running), 0);
    }
  }

  // Without a display: the checks, the message, status 1; the copy on the
  // display runs on.
  pid_t blind = Spawn({"./quillion"},
                      {"DISPLAY=", "WAYLAND_DISPLAY=", "TMPDIR=" + runtime.Path(), "XDG_RUNTIME_DIR=" + runtime.Path()},
                      folder.Dir());
  EXPECT_EQ(WaitFor(blind, 60), 1);
  EXPECT_EQ(WaitFor(running, 0), -1);

  // The same folder on a second display, and another folder on the first.
  TXSession other(runtime.Path());
  ASSERT_TRUE(other.Ready()) << "the second Xvfb did not start";
  pid_t there = Spawn({"./quillion"}, other.Env(), folder.Dir());
  TProgramFolder second;
  CopyProgram(second);
  pid_t beside = Spawn({"./quillion"}, x.Env(), second.Dir());
  EXPECT_TRUE(Within(60, [&] { return windows(other) == 1 && windows(x) == 2; }))
      << windows(other) << " window(s) on the second display, " << windows(x) << " on the first";
  for (pid_t pid : {there, beside, running}) {
    EXPECT_EQ(WaitFor(pid, 0), -1) << "a copy ended";
    Stop(pid);
  }
}

namespace {

// The outer frame of a managed window: its client's place on the root
// window (xwininfo's absolute corner; xdotool's report adds the client's
// offset inside the frame once more) less the decorations the window manager
// reports (_NET_FRAME_EXTENTS: left, right, top, bottom). Answers false while
// the manager has not framed it yet.
bool FrameOf(const TXSession& x, const std::string& window, TGeometry& frame) {
  const std::string info = x.Output("xwininfo -id " + window);
  auto value = [&](const char* label) {
    const size_t at = info.find(label);
    return at == std::string::npos ? -100000 : std::atoi(info.c_str() + at + std::strlen(label));
  };
  const TGeometry client{value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
                         value("Height:")};
  const std::string extents = x.Output("xprop -id " + window + " _NET_FRAME_EXTENTS");
  int left = 0, right = 0, top = 0, bottom = 0;
  const size_t at = extents.find(" = ");
  if (at == std::string::npos ||
      std::sscanf(extents.c_str() + at, " = %d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
    return false;
  frame = {client.X - left, client.Y - top, client.Width + left + right, client.Height + top + bottom};
  return client.Width > 0 && client.X > -100000 && client.Y > -100000;
}

// Starts the program on the folder and answers its main window once mapped
// and framed in its normal (not maximised) state; when it does not come,
// the program is stopped and the answer is empty.
std::string StartNormal(const TXSession& x, TProgramFolder& folder, pid_t& program) {
  program = Spawn({"./quillion"}, x.Env(), folder.Dir());
  std::string window;
  TGeometry frame;
  const bool shown = Within(60, [&] {
    window = FirstLine(x.Output("xdotool search --onlyvisible --name 'Quillion 1.7   \\(c\\)'"));
    return !window.empty() && FrameOf(x, window, frame) && frame.Width < 1024;
  });
  if (shown) return window;
  ADD_FAILURE() << "the main window did not map in its normal state: window '" << window << "', frame "
                << frame.X << "," << frame.Y << " " << frame.Width << "x" << frame.Height;
  Stop(program);
  return std::string();
}

// Closes the program as the user does and answers its stored settings.
std::vector<std::string> CloseAndRead(const TXSession& x, TProgramFolder& folder, const std::string& window,
                                      pid_t program) {
  EXPECT_EQ(CloseAsTheUser(x, window, program), 0);
  return folder.StoredSettings();
}

}  // namespace

// A window closed in its normal state opens where it was: the stored Top and
// Left are its frame's (title bar included), the same after every restart.
TEST(RunTest, NormalWindowOpensWhereItWasOverRestarts) {
  for (const char* tool :
       {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/xwininfo"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, openbox, xdotool, x11-utils)";
  TProgramFolder folder;
  TTempDir runtime;
  ::chmod(runtime.Path().c_str(), 0700);
  CopyProgram(folder);
  std::vector<std::string> lines = SeedSettings();
  lines[47] = "Norm";
  lines[48] = "262";
  lines[49] = "100";
  folder.SetSettings(lines);
  TXSession x(runtime.Path());
  ASSERT_TRUE(x.Ready()) << x.Why();
  for (int start = 1; start <= 5; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    pid_t program = -1;
    const std::string window = StartNormal(x, folder, program);
    if (window.empty()) return;
    TGeometry frame;
    EXPECT_TRUE(Within(20, [&] { return FrameOf(x, window, frame) && frame.X == 100 && frame.Y == 262; }))
        << "frame at " << frame.X << "," << frame.Y;
    if (start == 1) x.Output("import -window root " + std::string(QN_TEST_BINARY_DIR) + "/tests/app/run_normal.png");
    lines = CloseAndRead(x, folder, window, program);
    ASSERT_EQ(lines.size(), 150u);
    EXPECT_EQ(lines[47], "Norm");
    EXPECT_EQ(lines[48], "262");
    EXPECT_EQ(lines[49], "100");
  }
}

// A stored place off the screen, wholly or in part (a screen since removed,
// a value typed in, or the place the drift of older versions left), opens
// with the whole frame on the screen, and that place is what is stored.
TEST(RunTest, NormalWindowStoredOffTheScreenComesBackOn) {
  for (const char* tool :
       {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/xwininfo"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, openbox, xdotool, x11-utils)";
  TProgramFolder folder;
  CopyProgram(folder);
  // The frame is placed once the window manager has framed the window,
  // whether or not the window is activated then.
  for (const bool focusNew : {true, false}) {
    SCOPED_TRACE(focusNew ? "new windows take the focus" : "new windows do not take the focus");
    TTempDir runtime;
    ::chmod(runtime.Path().c_str(), 0700);
    TXSession x(runtime.Path(), {.FocusNewWindows = focusNew});
    ASSERT_TRUE(x.Ready()) << x.Why();
    const std::pair<const char*, const char*> places[] = {{"-58", "1"}, {"-4000", "-3000"}, {"5000", "2000"}};
    for (const auto& [top, left] : places) {
      SCOPED_TRACE(std::string("Top ") + top + " Left " + left);
      std::vector<std::string> lines = SeedSettings();
      lines[47] = "Norm";
      lines[48] = top;
      lines[49] = left;
      folder.SetSettings(lines);
      pid_t program = -1;
      const std::string window = StartNormal(x, folder, program);
      if (window.empty()) return;
      TGeometry frame;
      auto onScreen = [&] {
        return FrameOf(x, window, frame) && frame.X >= 0 && frame.Y >= 0 && frame.X + frame.Width <= 1024 &&
               frame.Y + frame.Height <= 768;
      };
      EXPECT_TRUE(Within(20, onScreen)) << "frame at " << frame.X << "," << frame.Y << " size " << frame.Width
                                        << "x" << frame.Height;
      lines = CloseAndRead(x, folder, window, program);
      ASSERT_EQ(lines.size(), 150u);
      EXPECT_EQ(lines[48], std::to_string(frame.Y));
      EXPECT_EQ(lines[49], std::to_string(frame.X));
    }
  }
}

// A table damaged on disk stops the start with a message that names the
// file that is damaged (data, index or blob, whichever file the engine's
// own text names), what is wrong in it, the table, and the qdb command that
// shows the damage; paths read with '/', the separator of this system. The
// program ends with 1, and the settings form it could not make is left for
// nobody to reach.
TEST(RunTest, ADamagedTableStopsTheStartNamingItAndTheCheck) {
  // The file replaced by `size` bytes of `fill`, or by noise when fill is 0.
  auto replace = [](const std::string& path, size_t size, char fill) {
    std::string bytes(size, fill);
    std::mt19937 noise(50);
    if (fill == 0) std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<char>(noise()); });
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));
  };
  // `count` bytes of 0xA5 written over the file at `at`.
  auto overwrite = [](const std::string& path, std::streamoff at, size_t count) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(at);
    const std::string junk(count, '\xA5');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  };
  struct Case {
    const char* damage;
    std::function<void(TProgramFolder&)> apply;
    std::vector<std::string> says;  // relative to the program folder
    const char* never;
  };
  const std::string contactsCheck = "\"qdb check {}Data/contacts\" shows the damage.";
  const std::string refdocsCheck = "\"qdb check {}Data/refdocs\" shows the damage.";
  const Case cases[] = {
      {"the index file replaced by noise",
       [&](TProgramFolder& f) { replace(f.File("Data/contacts.IDX"), 20480, 0); },
       {"The index file {}Data/contacts.IDX of the table {}Data/contacts is damaged: its version is not the one "
        "this engine reads.",
        contactsCheck},
       nullptr},
      {"the index file replaced by zeros",
       [&](TProgramFolder& f) { replace(f.File("Data/contacts.IDX"), 20480, '\0'); },
       {"The index file {}Data/contacts.IDX of the table {}Data/contacts is damaged: its version is not the one "
        "this engine reads.",
        contactsCheck},
       nullptr},
      {"the index file's header overwritten after its first 1 KB",
       [&](TProgramFolder& f) { overwrite(f.File("Data/contacts.IDX"), 2048, 1024); },
       {"The index file {}Data/contacts.IDX of the table {}Data/contacts is damaged: its header is corrupt.",
        contactsCheck},
       "The data file"},
      {"the data file of another version",
       [&](TProgramFolder& f) { overwrite(f.File("Data/contacts.DAT"), 8, 1); },
       {"The data file {}Data/contacts.DAT of the table {}Data/contacts is damaged: its version is not the one "
        "this engine reads.",
        contactsCheck},
       "contacts.IDX"},
      {"the data file's field descriptors overwritten",
       [&](TProgramFolder& f) { overwrite(f.File("Data/contacts.DAT"), 200, 512); },
       {"The data file {}Data/contacts.DAT of the table {}Data/contacts is damaged: its header is corrupt.",
        contactsCheck},
       "contacts.IDX"},
      {"the blob file cut short",
       [](TProgramFolder& f) { fs::resize_file(f.File("Data/refdocs.BLB"), 512); },
       {"Error reading from data file {}Data/refdocs.BLB",
        "The blob file {}Data/refdocs.BLB of the table {}Data/refdocs is damaged: it is cut short, or cannot be "
        "read.",
        refdocsCheck},
       "refdocs.DAT"},
      {"the data file of another table copied over it",
       [](TProgramFolder& f) {
         fs::copy_file(f.File("Data/calappts.DAT"), f.File("Data/contacts.DAT"), fs::copy_options::overwrite_existing);
       },
       {"The data file {}Data/contacts.DAT of the table {}Data/contacts is not a contacts table of Quillion: its "
        "fields are not the ones Quillion creates it with (field 1 is RecordNumber autoinc where Quillion has "
        "RecordNumber integer; field 2 is CalDate date where Quillion has LastName string(15); field 3 is CalTime "
        "time where Quillion has CompanyName string(24); and 11 more)."},
       "not found"},
      {"the blob file replaced by noise",
       [&](TProgramFolder& f) { replace(f.File("Data/refdocs.BLB"), 20480, 0); },
       {"The blob file {}Data/refdocs.BLB of the table {}Data/refdocs is damaged: its header or a blob block is "
        "corrupt.",
        refdocsCheck},
       "refdocs.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    TProgramFolder folder;
    CopyProgram(folder);
    c.apply(folder);
    TTempDir runtime;
    ::chmod(runtime.Path().c_str(), 0700);
    TTempDir outputDir;
    const std::string outputFile = outputDir.Path() + "/output";
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    // No display: every box goes to the output, which the test reads.
    pid_t program = Spawn({"sh", "-c", "QT_QPA_PLATFORM=offscreen exec ./quillion 2>&1"},
                          {"DISPLAY=", "WAYLAND_DISPLAY=", "TMPDIR=" + runtime.Path(),
                           "XDG_RUNTIME_DIR=" + runtime.Path()},
                          folder.Dir(), out);
    ::close(out);
    const int code = WaitFor(program, 60);
    if (code == -1) Stop(program);
    EXPECT_EQ(code, 1);
    std::ifstream in(outputFile, std::ios::binary);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::string text : c.says) {
      for (size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, folder.Dir());
      EXPECT_NE(output.find(text), std::string::npos) << "no \"" << text << "\" in:\n" << output;
    }
    if (c.never != nullptr) {
      EXPECT_EQ(output.find(c.never), std::string::npos) << output;
    }
    EXPECT_EQ(output.find('\\'), std::string::npos) << output;
  }
}

namespace {

// Processors kept busy by spinning children, stopped by their PIDs.
class TBusyProcessors {
 public:
  explicit TBusyProcessors(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~TBusyProcessors() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  TBusyProcessors(const TBusyProcessors&) = delete;
  TBusyProcessors& operator=(const TBusyProcessors&) = delete;

 private:
  std::vector<pid_t> pids_;
};

}  // namespace

// Several starts at once on a busy machine, each asked to open at a place
// partly off the screen: every window closes storing its frame's corner
// (where the window manager shows it, title bar included), never the
// client area's.
TEST(RunTest, WindowsStartedTogetherOnABusyMachineStoreTheirFrames) {
  for (const char* tool :
       {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/xwininfo"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, openbox, xdotool, x11-utils)";
  const char* roundsText = std::getenv("QN_PLACE_ROUNDS");
  const int rounds = roundsText != nullptr ? std::max(1, std::atoi(roundsText)) : 2;
  constexpr int kAtOnce = 4;
  std::vector<std::unique_ptr<TProgramFolder>> folders;
  for (int i = 0; i < kAtOnce; ++i) {
    folders.push_back(std::make_unique<TProgramFolder>());
    CopyProgram(*folders.back());
  }
  TTempDir runtime;
  ::chmod(runtime.Path().c_str(), 0700);
  TXSession x(runtime.Path());
  ASSERT_TRUE(x.Ready()) << x.Why();
  // Top and Left asked; the frame stands there moved onto the 1024 x 768
  // screen.
  struct TPlace {
    int Top, Left;
  };
  const TPlace asked[] = {{-20, 400}, {-58, 1}, {300, -40}, {100, 200}};
  auto onScreen = [](const TPlace& place, const TGeometry& frame) {
    return TGeometry{std::clamp(place.Left, 0, 1024 - frame.Width), std::clamp(place.Top, 0, 768 - frame.Height),
                     frame.Width, frame.Height};
  };
  TBusyProcessors busy(static_cast<int>(std::max(2u, std::thread::hardware_concurrency() / 2)));
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < kAtOnce; ++i) {
      std::vector<std::string> lines = SeedSettings();
      lines[47] = "Norm";
      lines[48] = std::to_string(asked[i].Top);
      lines[49] = std::to_string(asked[i].Left);
      folders[static_cast<size_t>(i)]->SetSettings(lines);
    }
    std::vector<pid_t> programs;
    {
      TGate gate;
      for (int i = 0; i < kAtOnce; ++i)
        programs.push_back(Spawn({"./quillion"}, x.Env(), folders[static_cast<size_t>(i)]->Dir(), -1, &gate));
    }
    // Every window is placed before any closes: a window mapping meanwhile
    // would take the focus, and the close key with it.
    std::vector<std::string> windows(kAtOnce);
    std::vector<TGeometry> frames(kAtOnce);
    for (int i = 0; i < kAtOnce; ++i) {
      const TPlace& place = asked[i];
      SCOPED_TRACE("Top " + std::to_string(place.Top) + " Left " + std::to_string(place.Left));
      const pid_t program = programs[static_cast<size_t>(i)];
      std::string window;
      TGeometry frame;
      const bool shown = Within(180, [&] {
        window = FirstLine(x.Output("xdotool search --all --onlyvisible --pid " + std::to_string(program) +
                                    " --name 'Quillion 1.7   \\(c\\)'"));
        if (window.empty() || !FrameOf(x, window, frame) || frame.Width >= 1024) return false;
        const TGeometry wanted = onScreen(place, frame);
        return frame.X == wanted.X && frame.Y == wanted.Y;
      });
      EXPECT_TRUE(shown) << "the window did not come where asked: '" << window << "' frame " << frame.X << ","
                         << frame.Y;
      windows[static_cast<size_t>(i)] = shown ? window : std::string();
      frames[static_cast<size_t>(i)] = frame;
    }
    for (int i = 0; i < kAtOnce; ++i) {
      SCOPED_TRACE("Top " + std::to_string(asked[i].Top) + " Left " + std::to_string(asked[i].Left));
      const pid_t program = programs[static_cast<size_t>(i)];
      if (windows[static_cast<size_t>(i)].empty()) {
        Stop(program);
        continue;
      }
      const TGeometry& frame = frames[static_cast<size_t>(i)];
      const std::vector<std::string> lines =
          CloseAndRead(x, *folders[static_cast<size_t>(i)], windows[static_cast<size_t>(i)], program);
      ASSERT_EQ(lines.size(), 150u);
      EXPECT_EQ(lines[48] + "/" + lines[49], std::to_string(frame.Y) + "/" + std::to_string(frame.X));
    }
  }
}
