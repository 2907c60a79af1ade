// The loader run of a self-extracting distribution, the build's checksum
// list inside setup.1, and the transfer onto floppies in drive a:.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>

#include "installer/distribution.h"
#include "installer/floppy_transfer.h"
#include "installer/loader.h"
#include "installer/qi_compress.h"
#include "net_peers.h"
#include "platform/os/pending_renames.h"
#include "platform/os/registry_store.h"
#include "platform/ui/scripted_prompts.h"
#include "tests/common/failing_flush.h"
#include "tests/common/failing_read.h"

namespace fs = std::filesystem;

namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// The stub installer: writes its argument vector, one a line, beside
// itself and ends with status 7.
const char kStub[] =
    "#!/bin/sh\n"
    "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n"
    "exit 7\n";

class Distribution : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = dir_.Path() + "/cache";
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.Path() + "/config").c_str(), 1);
    build_ = dir_.Path() + "/build";
    fs::create_directories(build_);
  }
  void TearDown() override {
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("QN_DRIVE_A");
    unsetenv("QN_DRIVE_A_SIZE");
  }
  std::string Put(const std::string& name, const std::string& bytes) {
    std::string p = dir_.Path() + "/src/" + name;
    PutFile(p, bytes);
    return p;
  }
  void Pack(const std::string& archive, const std::vector<std::string>& files, bool append = false) {
    TQiCompress a(nullptr);
    a.CompressionLevel = colNone;
    a.SetCompressedFile(archive);
    for (const auto& f : files) a.FilesToProcess().Add(f);
    a.Add(append, 0);
  }
  // setup.exe = loader bytes + setup.1 (stub installer, a preset file, the
  // checksum list) + files.1 (product files) + trailer.
  std::string MakeSelfExtractor(size_t productBytes = 300000) {
    loader_ = RandomBytes(3000, 1);
    PutFile(build_ + "/setup.exe", loader_);
    Pack(build_ + "/setup.1", {Put("qninstall", kStub), Put("readme.txt", "preset file\n")});
    product_ = {RandomBytes(productBytes, 2), RandomBytes(productBytes / 2, 3)};
    Pack(build_ + "/files.1", {Put("prog.bin", product_[0]), Put("data.bin", product_[1])});
    PutFile(build_ + "/filelist.lst", "list");
    AddNetSumsToSetup1(build_ + "/setup.1", build_, {build_ + "/filelist.lst", build_ + "/files.1"});
    trailer_ = WriteSelfExtractor(build_ + "/setup.exe", build_ + "/setup.1", build_ + "/files.1");
    return build_ + "/setup.exe";
  }
  std::vector<std::string> LoaderFolders() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache_ + "/qninstall", ec)) out.push_back(e.path().string());
    return out;
  }

  TPeerFolder dir_;
  std::string cache_, build_, loader_;
  std::vector<std::string> product_;
  TSelfExtractorTrailer trailer_;
};

TEST_F(Distribution, LoaderUnpacksSetupAndStartsTheInstallerWithItsArguments) {
  const std::string exe = MakeSelfExtractor();
  EXPECT_TRUE(IsLoaderStart(exe, {}));
  EXPECT_TRUE(IsLoaderStart(exe, {"*TODISK"}));
  EXPECT_FALSE(IsLoaderStart(exe, {"-esetup.exe", "-s/x"}));
  EXPECT_FALSE(IsLoaderStart(exe, {"-Esetup.exe"}));
  EXPECT_FALSE(IsLoaderStart(build_ + "/setup.1", {}));

  struct TCase {
    std::vector<std::string> args;
    bool floppies;
  } cases[] = {{{}, false}, {{"*todisk"}, true}, {{"*TODISK"}, true}};
  for (const TCase& c : cases) {
    EXPECT_EQ(RunLoader(exe, c.args), 7);
    auto folders = LoaderFolders();
    ASSERT_EQ(folders.size(), 1u);
    const std::string folder = folders[0];
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(IsLoaderFolder(folder));
    std::string expected = folder + "/qninstall\n-esetup.exe\n-s" + build_ + "\n-c\n" + (c.floppies ? "-f\n" : "");
    EXPECT_EQ(GetFile(folder + "/args.txt"), expected);
    EXPECT_EQ(GetFile(folder + "/readme.txt"), "preset file\n");
    // The checksum list came along and names the net files as they are.
    std::string check = "cd '" + build_ + "' && sha256sum --quiet -c '" + folder + "/netsums.lst' >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << GetFile(folder + "/netsums.lst");
    EXPECT_TRUE(RemoveLoaderFolder(folder));
    EXPECT_FALSE(fs::exists(folder));
  }
  // Only a folder with the marker is removed as a loader folder.
  fs::create_directories(cache_ + "/qninstall/other");
  EXPECT_FALSE(RemoveLoaderFolder(cache_ + "/qninstall/other"));
  EXPECT_TRUE(fs::exists(cache_ + "/qninstall/other"));
}

// What failed or killed runs left is removed by a later good install; a
// folder a program still runs from, or a RunOnce command resumes from, stays.
TEST_F(Distribution, EarlierLoaderFoldersGoExceptThoseInUse) {
  const std::string exe = MakeSelfExtractor(1000);
  ASSERT_EQ(RunLoader(exe, {}), 7);  // a failed run: its folder stays
  ASSERT_EQ(RunLoader(exe, {}), 7);
  std::string held, resumed, own;
  OSFile hold;
  UnpackSetup(exe, held, &hold);
  UnpackSetup(exe, resumed);
  UnpackSetup(exe, own);
  ASSERT_EQ(RegSetValue(TRegRoot::LocalMachine, kRunOnceValuesKey, "PellamoreUnfinished",
                        TRegValue::Text("\"" + resumed + "/qninstall\" -r \"-s" + build_ + "\" -c")),
            0u);
  fs::create_directories(cache_ + "/qninstall/setup-nomarker");
  ASSERT_EQ(LoaderFolders().size(), 6u);

  EXPECT_EQ(RemoveEarlierLoaderFolders(own), 2);
  std::vector<std::string> left = LoaderFolders();
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {held, resumed, own, cache_ + "/qninstall/setup-nomarker"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);

  // Once nothing holds or names them, they go too; the common folder goes
  // with the last one only.
  hold.Close();
  ASSERT_EQ(RegDeleteValue(TRegRoot::LocalMachine, kRunOnceValuesKey, "PellamoreUnfinished"), 0u);
  EXPECT_EQ(RemoveEarlierLoaderFolders(own), 2);
  RemoveEmptyLoaderParent();
  EXPECT_TRUE(fs::exists(own));
  fs::remove(cache_ + "/qninstall/setup-nomarker");
  EXPECT_TRUE(RemoveLoaderFolder(own));
  RemoveEmptyLoaderParent();
  EXPECT_FALSE(fs::exists(cache_ + "/qninstall"));
}

TEST_F(Distribution, DamagedSetupLeavesNoFolderBehind) {
  const std::string exe = MakeSelfExtractor(1000);
  std::string bytes = GetFile(exe);
  bytes[static_cast<size_t>(trailer_.Setup1Start) + 2] ^= 0x7F;  // the member count
  PutFile(exe, bytes);
  int runs = 0;
  try {
    RunLoader(exe, {}, [&](const std::vector<std::string>&) { return ++runs; });
    ADD_FAILURE() << "a damaged setup.1 ran";
  } catch (const IEInstall& e) {
    EXPECT_EQ(e.Message(), "The setup file " + exe + " is damaged. Please get a new copy of it.");
  }
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(LoaderFolders().empty());
  PutFile(exe, loader_);  // no trailer at all
  EXPECT_FALSE(IsLoaderStart(exe, {}));
  EXPECT_THROW(RunLoader(exe, {}), IEInstall);
}

// Opens a file system of its own for this process: a mount namespace (a
// user namespace's, mapping the user to root, when not run as root) with a
// tmpfs of the given size at folder, filled to the last byte. False when
// the system gives no such namespace.
bool FullFileSystemAt(const std::string& folder, const std::string& size) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const auto put = [](const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
  };
  if (uid != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
    return false;
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const bool full = errno == ENOSPC;
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
  return full;
}

// What stops the loader is told as it is: only a setup.1 that fails the
// archive's checks is a damaged setup file; a full cache folder, a folder
// that cannot be made and failed flushes say where and why. Whatever stops
// it, the installer is not started and no folder of its is left. Each run
// is a child process, readied (a filter, a file system of its own) first.
TEST_F(Distribution, WhatStopsTheUnpackingIsToldAsItIs) {
  const std::string exe = MakeSelfExtractor(1000);
  const std::string sound = GetFile(exe);
  const std::string parent = cache_ + "/qninstall";
  const std::string damaged = "The setup file " + exe + " is damaged. Please get a new copy of it.";
  // The stub's bytes lie stored in setup.1 (no compression): one of them
  // changed fails the member's checksum, not its header table.
  const size_t stub = sound.find("exit 7", static_cast<size_t>(trailer_.Setup1Start));
  ASSERT_NE(stub, std::string::npos);
  std::string badMember = sound;
  badMember[stub] ^= 0x01;
  const struct {
    const char* what;
    std::string bytes;
    std::function<bool()> ready;  // false: the case cannot be set up here
    std::vector<std::string> said;  // each is part of the message
  } cases[] = {
      {"a member that fails its checksum", badMember, [] { return true; }, {damaged}},
      {"a cache folder on a full file system", sound, [&] { return FullFileSystemAt(cache_, "64k"); },
       {"The setup file " + exe + " could not be unpacked into the folder " + parent +
        ": there is no space left on the device that holds it."}},
      {"every flush failing", sound, [] { return FailFlushes(); },
       {"The setup file " + exe + " could not be unpacked into the folder " + parent + ". The files extracted into " +
            parent + "/setup-",
        " could not be written to the disk: Input/output error"}},
      {"setup.1's data that cannot be read", sound,
       [&] {
         // The trailer and setup.1's header table read; the members' data
         // behind the first header does not.
         return FailReadsOf(fs::canonical(exe).string(), trailer_.Setup1Start + 5 + kFileHeaderSize,
                            trailer_.Setup1Last);
       },
       {"The setup file " + exe + " could not be unpacked into the folder " + parent +
        ". Cannot read the compressed file " + exe + ": Input/output error"}},
      {"a cache folder that is a file", sound,
       [&] {
         fs::remove_all(cache_);
         PutFile(cache_, "not a folder");
         return true;
       },
       {"Cannot create a folder in " + parent + ": Not a directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache_);
    fs::create_directories(cache_);
    PutFile(exe, c.bytes);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(report[0]);
      std::string text = "skipped";
      if (c.ready()) {
        int runs = 0;
        try {
          RunLoader(exe, {}, [&](const std::vector<std::string>&) { return ++runs; });
          text = "(ran)";
        } catch (const IEInstall& e) {
          text = e.Message();
        }
        // What is left of the loader's folders is looked at from inside:
        // a file system of its own goes with this process.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(parent, ec)) text += "\nleft: " + e.path().string();
        if (runs != 0) text += "\nthe installer ran";
      }
      if (::write(report[1], text.data(), text.size()) < 0) ::_exit(2);
      ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (text == "skipped") {
      std::cout << "[ SKIPPED ] " << c.what << ": cannot be set up here\n";
      continue;
    }
    for (const std::string& part : c.said) EXPECT_NE(text.find(part), std::string::npos) << text;
    if (c.said[0] != damaged) EXPECT_EQ(text.find("damaged"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
  fs::remove_all(cache_);
}

// A self-extractor whose program is a real ELF program: cut short or with
// its trailer damaged it is told apart from the bare program.
TEST_F(Distribution, DamagedSelfExtractorIsToldFromTheBareProgram) {
  const std::string elf = GetFile("/bin/true");
  ASSERT_EQ(elf.compare(0, 4, "\x7f" "ELF"), 0);
  MakeSelfExtractor(1000);
  PutFile(build_ + "/whole.exe", elf);
  WriteSelfExtractor(build_ + "/whole.exe", build_ + "/setup.1", build_ + "/files.1");
  const std::string good = GetFile(build_ + "/whole.exe");
  std::string badMarker = good;
  badMarker[badMarker.size() - 50] ^= 1;
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> args;
    bool damaged;
  } cases[] = {
      {"the bare program", elf, {}, false},
      {"a sound self-extractor", good, {}, false},
      {"the unpacked installer", good.substr(0, good.size() - 1), {"-esetup.exe"}, false},
      {"one byte short", good.substr(0, good.size() - 1), {}, true},
      {"cut inside files.1", good.substr(0, elf.size() + 1500), {}, true},
      {"cut at the program's end plus one", good.substr(0, elf.size() + 1), {}, true},
      {"cut inside the program", elf.substr(0, elf.size() - 100), {}, true},
      {"a damaged trailer", badMarker, {}, true},
      {"no ELF file", "plain text, no program", {}, false},
  };
  for (const auto& c : cases) {
    PutFile(build_ + "/try.exe", c.bytes);
    EXPECT_EQ(IsDamagedLoaderStart(build_ + "/try.exe", c.args), c.damaged) << c.what;
  }
}

// Prompts whose "insert disk" answer first moves the full disk aside, as a
// user swapping floppies would.
class TDiskSwapPrompts : public TScriptedPrompts {
 public:
  std::string drive, base;
  int disks = 1;
  TModalResult Message(const TMessageRequest& request) override {
    if (request.Text.rfind("Please insert disk", 0) == 0) {
      fs::rename(drive, base + "/disk" + std::to_string(disks++));
      fs::create_directories(drive);
    }
    return TScriptedPrompts::Message(request);
  }
};

TEST_F(Distribution, FloppyTransferSpreadsTheDistributionOverDisks) {
  const std::string exe = MakeSelfExtractor();
  const std::string drive = dir_.Path() + "/a";
  fs::create_directories(drive);
  setenv("QN_DRIVE_A", drive.c_str(), 1);
  setenv("QN_DRIVE_A_SIZE", "150000", 1);
  TDiskSwapPrompts prompts;
  prompts.drive = drive;
  prompts.base = dir_.Path();
  prompts.Answer(mrOk, "Please insert disk 2").Answer(mrOk, "Please insert disk 3").Answer(mrOk, "Please insert disk 4");
  TPromptsScope scope(prompts);
  std::vector<std::string> status;
  EXPECT_EQ(FloppyTransferCommand(true, exe, [&](const std::string& s) { status.push_back(s); }), 0);
  EXPECT_TRUE(prompts.Failures().empty());
  EXPECT_EQ(prompts.Unused(), 0u);
  EXPECT_EQ(status, (std::vector<std::string>{"Transferring this installation to floppies. Please wait...", ""}));
  fs::rename(drive, dir_.Path() + "/disk4");
  const std::string disk1 = dir_.Path() + "/disk1";
  EXPECT_EQ(GetFile(disk1 + "/setup.exe"), loader_);
  EXPECT_EQ(GetFile(disk1 + "/setup.1"), GetFile(build_ + "/setup.1"));
  // The volumes extract to the product files again.
  TQiCompress vol(nullptr);
  vol.SetCompressedFile(disk1 + "/files.1");
  vol.ExtractDirectory = dir_.Path() + "/out";
  vol.FilesToProcess().Add(dir_.Path() + "/src/prog.bin");
  vol.FilesToProcess().Add(dir_.Path() + "/src/data.bin");
  vol.OnNewDisk = [&](TQiCompress*, int n, std::string& path) { path = dir_.Path() + "/disk" + std::to_string(n); };
  vol.Extract();
  EXPECT_EQ(GetFile(dir_.Path() + "/out/prog.bin"), product_[0]);
  EXPECT_EQ(GetFile(dir_.Path() + "/out/data.bin"), product_[1]);
}

TEST_F(Distribution, FloppyTransferFailuresAreShownPlainly) {
  const std::string exe = MakeSelfExtractor();
  const std::string drive = dir_.Path() + "/a";
  fs::create_directories(drive);
  setenv("QN_DRIVE_A", drive.c_str(), 1);
  struct TCase {
    const char* what;
    bool withE;
    const char* size;
    bool cancel;
    const char* message;
  } cases[] = {
      {"no -e", false, "150000", false,
       "Sorry... You can only transfer this installation to floppies through the self-extracting file. "
       "Usage example: setup.exe *TODISK"},
      {"cancel", true, "150000", true, "Aborted by user"},
      {"loader too big", true, "2000", false, "Cannot create setup.exe on the A drive. Probably not enough room"},
      {"setup.1 too big", true, "3100", false, "Cannot create setup.1 on the A drive. Probably not enough room"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(drive);
    fs::create_directories(drive);
    setenv("QN_DRIVE_A_SIZE", c.size, 1);
    TScriptedPrompts prompts;
    if (c.cancel) prompts.Answer(mrCancel, "Please insert disk 2");
    prompts.Answer(mrOk, c.message);
    TPromptsScope scope(prompts);
    EXPECT_EQ(FloppyTransferCommand(c.withE, exe), 1);
    EXPECT_TRUE(prompts.Failures().empty()) << (prompts.Failures().empty() ? "" : prompts.Failures()[0]);
    ASSERT_FALSE(prompts.Shown().empty());
    EXPECT_EQ(prompts.Shown().back().Text, c.message);
    EXPECT_EQ(prompts.Shown().back().Type, mtError);
  }
}

}  // namespace
