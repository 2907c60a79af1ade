// The standard path specifiers on a real install project: one of each made
// and named, found by class, the system folders in a temporary XDG root,
// and the specifiers that expand through install objects with their checks;
// folders that cannot be made, and why.
#include "installer/path_specifier.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "install_fixture.h"
#include "installer/path_expansion.h"
#include "installer/shell_link.h"
#include "platform/os/make_path.h"

namespace {

constexpr uid_t kNobody = 65534;

bool WriteProcFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// Runs body in a forked child and answers what it returned. With readOnly
// given, the child has a mount namespace of its own (a user namespace's,
// mapping the user to root, when the test does not run as root) with a
// read-only file system at that folder; unprivileged, it runs as nobody
// when the test runs as root. "skipped: ..." when the child could not be
// set up so.
std::string InChild(const std::string& readOnly, bool unprivileged, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "skipped: no pipe";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return "skipped: no child";
  if (pid == 0) {
    ::close(out[0]);
    const auto say = [&](const std::string& text) {
      if (::write(out[1], text.data(), text.size()) < 0) ::_exit(2);
      ::_exit(0);
    };
    if (!readOnly.empty()) {
      const uid_t uid = ::geteuid();
      const gid_t gid = ::getegid();
      if (uid != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
          say("skipped: no user namespace");
      } else if (::unshare(CLONE_NEWNS) != 0) {
        say("skipped: no mount namespace");
      }
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
        say("skipped: no file system of its own");
    }
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0))
      say("skipped: cannot run as nobody");
    say(body());
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

std::string Expand(TComponent* form, const char* name, TComponent* object) {
  return static_cast<TCustomPathSpecifier*>(form->FindComponent(name))->ExpandFor(object);
}

std::string Error(const std::function<void()>& f) {
  try {
    f();
  } catch (const IEPathSpecifier& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(PathSpecifiers, OneOfEachNamedInRegistrationOrder) {
  TInstallRoot r;
  TProject p(r, {}, "");
  const char* names[] = {"qiBDEDLL",          "qiCommonFiles", "qiContainerArchiveFile", "qiContainerDestDir",
                         "qiDesktopMenu",     "qiInstallSource", "qiMainInstall",        "qiProgramFiles",
                         "qiProgramMenu",     "qiStartMenu",   "qiStartupMenu",          "qiSystem",
                         "qiMainArchiveFile", "qiWindow"};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(p.Form.Components(i)->Name(), names[i]);
  const size_t count = StandardPathSpecifiers().size();
  EnsureStandardSpecifiers(&p.Form);  // a second container on the same form makes none
  EXPECT_EQ(StandardPathSpecifiers().size(), count);
  EXPECT_EQ(FindStandardSpecifier<TqiDesktopMenu>(), p.Form.FindComponent("qiDesktopMenu"));
  // A link brings the object-link specifier once.
  auto* a = new TInstallShellLink(&p.Form);
  new TInstallShellLink(&p.Form);
  EXPECT_EQ(a->Owner()->FindComponent("qiObjectLink"), FindStandardSpecifier<TqiObjectLink>());
  EXPECT_EQ(StandardPathSpecifiers().size(), count + 1);
}

TEST(PathSpecifiers, SystemFoldersFromTheXdgRootAndTheStore) {
  TInstallRoot r;
  TProject p(r, {}, "");
  const std::string share = r.Root + "/.local/share";
  const std::pair<const char*, std::string> cases[] = {
      {"qiProgramFiles", share},
      {"qiCommonFiles", share + "/Common Files"},
      {"qiStartMenu", share + "/applications"},
      {"qiProgramMenu", share + "/applications/Programs"},
      {"qiStartupMenu", r.Root + "/.config/autostart"},
      {"qiDesktopMenu", r.Root + "/Desktop"},
      {"qiWindow", share + "/qninstall"},
      {"qiSystem", share + "/qninstall/system"},
      {"qiBDEDLL", share + "/Borland/Common Files/BDE"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(Expand(&p.Form, name, nullptr), want) << name;
  RegWriteString(4, "\\Software\\Borland\\Database Engine", "DLLPath", "");
  EXPECT_EQ(Expand(&p.Form, "qiBDEDLL", nullptr), share + "/Borland/Common Files/BDE");
  RegWriteString(4, "\\Software\\Borland\\Database Engine", "DLLPath", "/opt/bde;/other");
  EXPECT_EQ(Expand(&p.Form, "qiBDEDLL", nullptr), "/opt/bde");
  auto* desktop = static_cast<TCustomPathSpecifier*>(p.Form.FindComponent("qiDesktopMenu"));
  EXPECT_EQ(desktop->Description(), "Path of the Desktop");
  EXPECT_EQ(desktop->ShortDescription(), "Desktop");
}

TEST(PathSpecifiers, ObjectSpecifiersExpandThroughTheTreeAndCheckTheirObject) {
  TInstallRoot r;
  TProject p(r, {"-s" + r.Dist}, "");
  TInstallFile* table = p.Files.back();  // Data\table.DAT
  const std::string dest = p.DestDir();
  EXPECT_EQ(dest, r.Root + "/.local/share/Product");
  EXPECT_EQ(Expand(&p.Form, "qiContainerDestDir", table), dest + "/Data");
  EXPECT_EQ(Expand(&p.Form, "qiContainerDestDir", p.App), dest);
  EXPECT_EQ(Expand(&p.Form, "qiMainInstall", table), dest);
  EXPECT_EQ(Expand(&p.Form, "qiInstallSource", table), r.Dist);
  EXPECT_EQ(Expand(&p.Form, "qiMainArchiveFile", nullptr), r.Dist + "/files.1");
  auto* destSpec = static_cast<TCustomPathSpecifier*>(p.Form.FindComponent("qiContainerDestDir"));
  EXPECT_EQ(destSpec->DescriptionFor(p.App), "Main installation directory");
  EXPECT_EQ(destSpec->DescriptionFor(&p.Form), "Path of the group (container)");

  auto* link = new TInstallShellLink(&p.Form);
  link->SetName("Link1");
  const std::pair<std::function<void()>, std::string> errors[] = {
      {[&] { Expand(&p.Form, "qiContainerDestDir", &p.Form); },
       "must be a TInstallObject to use the qiContainerDestDir path specifier"},
      {[&] { Expand(&p.Form, "qiContainerDestDir", link); },
       "Cannot use ddContainerDestDir for Link1 unless you assign a Container"},
      {[&] { Expand(&p.Form, "qiContainerArchiveFile", link); },
       "Cannot use ddContainerArchiveFile for Link1 unless you assign a Container"},
      {[&] { Expand(&p.Form, "qiMainInstall", p.Engine); },
       "Cannot use the ddMainInstallDir path specifier for a TInstall component"},
      {[&] { Expand(&p.Form, "qiObjectLink", link); },
       "Cannot use ddObjectLink for Link1 unless you assign a value to ObjectLink"},
      {[&] { Expand(&p.Form, "qiObjectLink", table); },
       "must be a TCustomInstallShellLink to use the qiObjectLink path specifier"},
  };
  for (const auto& [f, text] : errors) EXPECT_NE(Error(f).find(text), std::string::npos) << Error(f);
}

// A folder that cannot be made is refused with the reason of the call the
// system refused, not of a look taken after it: a read-only file system, a
// folder the user may not write in, a file in the way. The build of a
// distribution says it with the folder's name.
TEST(PathSpecifiers, AFolderThatCannotBeMadeSaysTheRefusedCallsReason) {
  struct Case {
    std::string title;
    std::string target;  // under the root
    bool readOnly;       // "ro" under the root is a read-only file system
    bool unprivileged;   // "locked" under the root (mode 0555) is the user's own
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a read-only file system", "ro/a/b", true, false, "Read-only file system"},
      {"a folder the user may not write in", "locked/a/b", false, true, "Permission denied"},
      {"a file in the way", "file/a", false, false, "Not a directory"},
      {"a file of that name", "file", false, false, "File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TInstallRoot r;
    const std::string root = r.Root + "/folders";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/ro").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/locked").c_str(), 0555), 0);
    WriteAll(root + "/file", "a file");
    // Nobody must reach the root; "locked" is his, and still refuses him.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chmod(r.Root.c_str(), 0755), 0);
      ASSERT_EQ(::chown((root + "/locked").c_str(), kNobody, kNobody), 0);
    }
    const std::string target = root + "/" + c.target;
    const std::string said = InChild(c.readOnly ? root + "/ro" : "", c.unprivileged, [&] {
      std::string made, forced;
      const bool madeOk = MakePath(target, &made), forcedOk = ForceInstallDirectories(target, nullptr, &forced);
      return std::string(madeOk ? "made" : made) + "|" + (forcedOk ? "made" : forced);
    });
    if (said.starts_with("skipped: ")) {
      std::cerr << c.title << ": " << said << "\n";
      continue;
    }
    EXPECT_EQ(said, c.reason + "|" + c.reason);
    EXPECT_FALSE(DirectoryExists(target));
  }
  TInstallRoot r;
  WriteSources(r);
  ASSERT_EQ(::mkdir((r.Root + "/ro").c_str(), 0755), 0);
  const std::string said = InChild(r.Root + "/ro", false, [&] {
    TProject p(r, {}, Installer(r));
    try {
      p.Engine->Build(Installer(r), r.Root + "/ro/dist", false);
    } catch (const IEInstall& e) {
      return std::string(e.what());
    }
    return std::string("built");
  });
  if (said.starts_with("skipped: ")) GTEST_SKIP() << said;
  EXPECT_EQ(said, "Cannot create the directory " + r.Root + "/ro/dist: Read-only file system");
}

TEST(PathSpecifiers, TheSelfExtractorNamesTheMainArchive) {
  TInstallRoot r;
  {
    TProject p(r, {"-s" + r.Dist, "-esetup.exe"}, "");
    EXPECT_EQ(Expand(&p.Form, "qiMainArchiveFile", nullptr), r.Dist + "/setup.exe");
  }
  TProject p(r, {"-s" + r.Dist, "-e"}, "");
  EXPECT_NE(Error([&] { Expand(&p.Form, "qiMainArchiveFile", nullptr); })
                .find("You forgot to pass in the name of the self-extracting executable. Usage example: \"-eSetup.exe\""),
            std::string::npos);
}

}  // namespace
