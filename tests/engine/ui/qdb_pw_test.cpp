/*
 * Runs the password dialog against a file session, first by pressing its buttons directly and then
 * as the modal window shown while a table password is being asked for. In the second case a queue
 * of scripted visits plays the user: each dialog that opens takes the next visit, types its texts
 * and presses its buttons. The number of showings and the emptied queue then prove how often the
 * user was asked.
 */
#include "engine/ui/qdb_pw.h"

#include <gtest/gtest.h>

#include <deque>

#include "engine/file_session.h"
#include "engine/table_password.h"
#include "ui_test_support.h"

namespace {

// One showing of the dialog as the user goes through it: type, press.
struct Visit {
  std::vector<std::pair<std::string, const char*>> steps;  // text to type, button to press
};

// Drives every dialog that opens, one visit each, in order.
void Drive(std::deque<Visit>& visits) {
  // The handler keeps a reference to the queue, so the queue must outlive the dialogs it drives.
  WhenModalOpens([&visits](QWidget* modal) {
    auto* dialog = dynamic_cast<TQdbPasswordDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "the password dialog did not open";
    ASSERT_FALSE(visits.empty()) << "the dialog opened once too often";
    Visit visit = visits.front();
    visits.pop_front();
    // Armed before the clicks below, since they may close this dialog and let the next one open.
    if (!visits.empty()) Drive(visits);
    for (auto& [text, button] : visit.steps) {
      dialog->Edit->setText(QString::fromLatin1(text.c_str()));
      auto* b = dialog->FindChild<TButton>(button);
      ASSERT_NE(b, nullptr) << button;
      // Qt ignores click() on a disabled button, so without this check a visit could stall with no
      // hint why.
      EXPECT_TRUE(b->isEnabled()) << button << " is disabled";
      b->click();
    }
  });
}

}  // namespace

class PasswordDialogTest : public ::testing::Test {
 protected:
  // Qt needs its application object before a widget can be created.
  void SetUp() override { TestApplication(); }
  TFileSession session;
};

TEST_F(PasswordDialogTest, ButtonsFollowTheEditAndWhatWasAdded) {
  TQdbPasswordDialog dialog(session);
  EXPECT_EQ(dialog.Caption(), "Enter password");
  EXPECT_FALSE(dialog.OKButton->isEnabled());
  EXPECT_FALSE(dialog.AddButton->isEnabled());
  EXPECT_TRUE(dialog.RemoveAllButton->isEnabled());

  dialog.Edit->setText("alpha");
  EXPECT_TRUE(dialog.AddButton->isEnabled());
  EXPECT_TRUE(dialog.RemoveButton->isEnabled());
  EXPECT_TRUE(dialog.OKButton->isEnabled());
  dialog.AddButton->click();
  // Add reaches the session immediately, without waiting for OK.
  EXPECT_TRUE(session.HasPassword("alpha"));
  EXPECT_TRUE(dialog.Edit->text().isEmpty());
  // Empty again, but a password was added: OK stays usable.
  EXPECT_FALSE(dialog.AddButton->isEnabled());
  EXPECT_TRUE(dialog.OKButton->isEnabled());

  dialog.Edit->setText("beta");
  dialog.AddButton->click();
  dialog.Edit->setText("alpha");
  dialog.RemoveButton->click();
  EXPECT_FALSE(session.HasPassword("alpha"));
  EXPECT_TRUE(session.HasPassword("beta"));
  dialog.RemoveAllButton->click();
  EXPECT_FALSE(session.HasPassword("beta"));
}

TEST_F(PasswordDialogTest, OpeningAsksUntilTheRightPasswordOrCancel) {
  struct Case {
    const char* what;
    std::deque<Visit> visits;
    bool opened;
  };
  std::vector<Case> cases = {
      {"right password and OK", {Visit{{{"Secret", "OKButton"}}}}, true},
      {"cancel gives up", {Visit{{{"", "CancelButton"}}}}, false},
      // A wrong password (and one differing only in case) brings the dialog back.
      {"wrong, then right",
       {Visit{{{"wrong", "OKButton"}}}, Visit{{{"secret", "OKButton"}}},
        Visit{{{"Secret", "OKButton"}}}},
       true},
      {"added, then OK with the edit empty",
       {Visit{{{"Secret", "AddButton"}, {"", "OKButton"}}}}, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new session for each case, so a password added in an earlier one cannot open the table
    // unasked.
    TFileSession fresh;
    int shown = 0;
    // Taken before the dialogs run, because they empty the queue.
    size_t expectedShowings = c.visits.size();
    Drive(c.visits);
    // For "wrong, then right" the handler runs three times: "wrong" and "secret" do not match,
    // "Secret" ends the loop.
    bool opened = ObtainTablePassword("Secret", fresh.Passwords(), [&] {
      ++shown;
      return ShowPasswordDialog(fresh);
    });
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(static_cast<size_t>(shown), expectedShowings);
    EXPECT_TRUE(c.visits.empty());
  }
}
