// The remailer files window, headless, against nginx.
#include "tests/common/peer_unavailable.h"
#include "mail/ui/MixFrm.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/core/datetime.h"
#include "platform/core/event_pump.h"
#include "platform/core/strings.h"
#include "platform/os/file_times.h"
#include "platform/ui/qt_text.h"
#include "server_peers.h"
#include "ui_test_support.h"

namespace {

// Runs the window over a scratch folder that holds an old list and an old key ring, and checks
// both what the window shows and what is left on disk. Tests call the button handlers directly,
// and a fetch runs to its end inside BtnUpdateFilesClick, so prompt answers and pump steps have to
// be queued before the click. StartServer puts newer files on a local nginx and writes the
// locations file, which the form reads when it opens, so it comes before Open. The last tests
// cover failed writes and the check for an installed program.
class MixFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    Winsock().Load();
    mix_ = dir_.Path() + "/mix/";
    app_ = dir_.Path() + "/app/";
    std::filesystem::create_directories(mix_);
    std::filesystem::create_directories(app_);
    // Empty is enough: MixmasterInstalled accepts this file in the last test.
    WriteBytes(mix_ + "mixmaster", "");
    WriteBytes(mix_ + "type2.lis", "old list\n");
    WriteBytes(mix_ + "pubring.mix", "old ring\n");
    WriteBytes(mix_ + "mixrand.bin", "r");
    // Monday, March 6, 2000, 21:41
    ASSERT_EQ(SetFileDate(mix_ + "type2.lis", EncodeDate(2000, 3, 6) + EncodeTime(21, 41, 0, 0)), 0u);
  }
  bool StartServer() {
    if (!server_.Start()) return false;
    WriteBytes(server_.Root() + "/type2.lis", "new list\n");
    WriteBytes(server_.Root() + "/pubring.mix", "new ring\n");
    // The second location is there to show that the rest of the list survives a fetch. Lines end
    // in a bare line feed here, while the form saves them with CR LF.
    WriteBytes(app_ + "mixfiles.txt", Location() + "\n" + "http://127.0.0.1:1/other/\n");
    return true;
  }
  std::string Location() { return "http://127.0.0.1:" + IntToStr(server_.Port()) + "/"; }
  std::unique_ptr<TMixForm> Open() { return std::make_unique<TMixForm>(nullptr, mix_ + "mixmaster", app_); }

  TScratchDir dir_;
  std::string mix_, app_;
  TNginx server_;
};

TEST_F(MixFormTest, OpensWithBothFilesTheirDatesAndTheLocations) {
  WriteBytes(app_ + "mixfiles.txt", "http://a.example/mix/\nhttp://b.example/\n");
  auto form = Open();
  EXPECT_EQ(form->Caption(), "  MixMaster Files");
  EXPECT_EQ(form->LblListFileDate->Caption(), "Updated on Monday, March 6, 2000, at 09:41 PM");
  EXPECT_EQ(FromQString(form->MemoMixList->toPlainText()), "old list\n");
  EXPECT_EQ(FromQString(form->MemoMixRing->toPlainText()), "old ring\n");
  EXPECT_EQ(form->CmBxMixUrls->Items().Count(), 2);
  EXPECT_EQ(form->CmBxMixUrls->Text(), "http://a.example/mix/");
  EXPECT_FALSE(form->BtnCancel->isEnabled());

  // Locations: leaving the combo adds a new text, "X" removes it, closing
  // saves the list.
  form->CmBxMixUrls->SetText("http://c.example/");
  form->CmBxMixUrlsExit(nullptr);
  // Leaving a second time with the same text must not add it again: 2 + 1 = 3 locations.
  form->CmBxMixUrlsExit(nullptr);
  EXPECT_EQ(form->CmBxMixUrls->Items().Count(), 3);
  form->CmBxMixUrls->SetText("http://a.example/mix/");
  form->BtnDeleteClick(nullptr);
  TCloseAction action = caHide;
  form->FormClose(nullptr, action);
  EXPECT_EQ(ReadBytes(app_ + "mixfiles.txt"), "http://b.example/\r\nhttp://c.example/\r\n");
}

TEST_F(MixFormTest, FetchAsksForTheOldListNameAfter404AndReplacesOnYes) {
  if (!StartServer()) QN_PEER_UNAVAILABLE(server_.WhyNot);
  auto form = Open();
  TTestPrompts prompts;
  // Answers are given in the order the questions come, the list before the ring.
  prompts.Answer(mrYes, "Replace your existing \"type2.lis\" file with this one?");
  prompts.Answer(mrYes, "Replace your existing \"pubring.mix\" file with this one?");
  form->BtnUpdateFilesClick(nullptr);
  ASSERT_EQ(prompts.Shown().size(), 2u);
  const std::string& asked = prompts.Shown()[0].Text;
  // The two header lines (in the server's order), then the question.
  EXPECT_NE(asked.find("Last-Modified: "), std::string::npos) << asked;
  // "new list\n" is 9 bytes long.
  EXPECT_NE(asked.find("Content-Length: 9\r\n"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("Server:"), std::string::npos) << asked;
  EXPECT_NE(asked.find("GMT\r\n\r\nReplace your existing"), std::string::npos) << asked;
  EXPECT_EQ(ReadBytes(mix_ + "type2.lis"), "new list\n");
  EXPECT_EQ(ReadBytes(mix_ + "pubring.mix"), "new ring\n");
  EXPECT_EQ(FromQString(form->MemoMixList->toPlainText()), "new list\n");
  EXPECT_NE(form->LblListFileDate->Caption(), "Updated on Monday, March 6, 2000, at 09:41 PM");
  EXPECT_TRUE(form->BtnUpdateFiles->isEnabled());
  EXPECT_FALSE(form->BtnCancel->isEnabled());
  EXPECT_EQ(form->LblMsgs->Caption(), "Connection closed");
  EXPECT_EQ(form->CmBxMixUrls->Text(), Location());
  // The CR LF endings show that the form wrote this file again during the fetch, since FormClose
  // was not called.
  EXPECT_EQ(ReadBytes(app_ + "mixfiles.txt"), Location() + "\r\nhttp://127.0.0.1:1/other/\r\n");
}

TEST_F(MixFormTest, NoTwiceChangesNothingAndA404IsStillOffered) {
  if (!StartServer()) QN_PEER_UNAVAILABLE(server_.WhyNot);
  auto form = Open();
  std::string before = form->LblListFileDate->Caption();
  {
    // The block ends this set of prompts before the second fetch sets up its own.
    TTestPrompts prompts;
    prompts.Answer(mrNo, "type2.lis");
    prompts.Answer(mrNo, "pubring.mix");
    form->BtnUpdateFilesClick(nullptr);
  }
  EXPECT_EQ(ReadBytes(mix_ + "type2.lis"), "old list\n");
  EXPECT_EQ(ReadBytes(mix_ + "pubring.mix"), "old ring\n");
  EXPECT_EQ(form->LblListFileDate->Caption(), before);

  // A location that has neither file: both 404 answers are offered.
  form->CmBxMixUrls->SetText(Location() + "empty/");
  TTestPrompts prompts;
  // Both questions are matched by a header line, which shows that the 404 answer's own headers are
  // offered to the user.
  prompts.Answer(mrNo, "Content-Length:");
  prompts.Answer(mrNo, "Content-Length:");
  form->BtnUpdateFilesClick(nullptr);
  EXPECT_EQ(ReadBytes(mix_ + "type2.lis"), "old list\n");
}

TEST_F(MixFormTest, CancelDuringTheFetchLeavesTheFiles) {
  if (!StartServer()) QN_PEER_UNAVAILABLE(server_.WhyNot);
  auto form = Open();
  TScriptedEventPump pump;
  TEventPumpScope scope(pump);
  // Runs while the click below is still waiting, the time when Cancel must be enabled.
  pump.Then([&] {
    EXPECT_TRUE(form->BtnCancel->isEnabled());
    form->BtnCancelClick(nullptr);
  });
  // The exception leaves the handler, yet the message and both buttons must be back in their
  // resting state afterwards.
  EXPECT_THROW(form->BtnUpdateFilesClick(nullptr), ECanceledError);
  EXPECT_EQ(form->LblMsgs->Caption(), "Operation has been canceled");
  EXPECT_EQ(ReadBytes(mix_ + "type2.lis"), "old list\n");
  EXPECT_TRUE(form->BtnUpdateFiles->isEnabled());
  EXPECT_FALSE(form->BtnCancel->isEnabled());
}

// While it lives, files may not grow past 64 KB, as on a full disk (the
// signal that limit sends is ignored: a write past it fails instead).
class TFilesLimitedTo64K {
 public:
  // The signal is ignored before the limit drops, and the destructor lifts the limit before it
  // restores the handler. In any other order an oversized write could meet the default action,
  // which ends the process.
  TFilesLimitedTo64K() : oldHandler_(signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    // Just the soft limit is lowered. An ordinary process may raise that again up to the hard
    // limit, but could not undo a lowered hard limit.
    small.rlim_cur = 65536;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~TFilesLimitedTo64K() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }
  // A copy would restore the limit and the handler a second time, perhaps after another object had
  // changed them.
  TFilesLimitedTo64K(const TFilesLimitedTo64K&) = delete;
  TFilesLimitedTo64K& operator=(const TFilesLimitedTo64K&) = delete;

 private:
  rlimit saved_{};
  void (*oldHandler_)(int);
};

TEST_F(MixFormTest, AFailedWriteKeepsTheOldFile) {
  if (!StartServer()) QN_PEER_UNAVAILABLE(server_.WhyNot);
  // Well over 65536 bytes, so the write starts and then fails partway.
  std::string big(200000, 'z');
  WriteBytes(server_.Root() + "/type2.lis", big);
  auto form = Open();
  TTestPrompts prompts;
  // One answer is enough, because the failed write ends the click before the ring is asked about.
  prompts.Answer(mrYes, "type2.lis");
  {
    // The new list cannot be written whole.
    TFilesLimitedTo64K limit;
    EXPECT_THROW(form->BtnUpdateFilesClick(nullptr), EInOutError);
  }
  EXPECT_EQ(ReadBytes(mix_ + "type2.lis"), "old list\n");
  // No partial or temporary file may stay behind next to the old ones.
  EXPECT_EQ(FilesIn(mix_), (std::vector<std::string>{"mixmaster", "mixrand.bin", "pubring.mix", "type2.lis"}));
}

// The list of locations is the user's file: a save that cannot be written
// whole (files may not grow past 64 KB for the moment, as on a full disk)
// keeps the old list and says why in words.
TEST_F(MixFormTest, ALocationsListThatCannotBeSavedKeepsTheOldOne) {
  WriteBytes(app_ + "mixfiles.txt", "http://a.example/mix/\n");
  auto form = Open();
  // Each location is 104 to 106 characters long, so a thousand of them come to over 100,000 bytes,
  // well past the limit of 65536.
  for (int i = 0; i < 1000; ++i)
    form->CmBxMixUrls->Items().Add("http://mirror" + IntToStr(i) + ".example/" + std::string(80, 'm') + "/");
  TTestPrompts prompts;
  prompts.Answer(mrOk, "Cannot save the list of locations to " + app_ + "mixfiles.txt: the disk is full");
  {
    TFilesLimitedTo64K limit;
    TCloseAction action = caHide;
    // A failed save must end in the prompt above and not in an exception, unlike the failed fetch.
    EXPECT_NO_THROW(form->FormClose(nullptr, action));
  }
  const std::string kept = ReadBytes(app_ + "mixfiles.txt");
  // Compared inside EXPECT_TRUE so that a failure prints the size and 80 characters instead of the
  // whole file.
  EXPECT_TRUE(kept == "http://a.example/mix/\n") << kept.size() << " bytes: " << kept.substr(0, 80);
  EXPECT_EQ(FilesIn(app_), std::vector<std::string>{"mixfiles.txt"});
}

TEST_F(MixFormTest, MixmasterInstalledNeedsTheProgramAndItsThreeFiles) {
  EXPECT_TRUE(MixmasterInstalled(mix_ + "mixmaster"));
  // An empty path is simply "not installed", not an error.
  EXPECT_FALSE(MixmasterInstalled(""));
  EXPECT_FALSE(MixmasterInstalled(mix_ + "missing"));
  for (const char* name : {"mixrand.bin", "pubring.mix", "type2.lis"}) {
    std::remove((mix_ + name).c_str());
    EXPECT_FALSE(MixmasterInstalled(mix_ + "mixmaster")) << name;
  }
}

}  // namespace
