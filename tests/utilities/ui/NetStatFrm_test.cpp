/*
 * Feeds a connection-list form made-up socket tables through a reader callback and checks the text
 * it shows. The first pass loads good tables through FormShow. The second breaks the TCP table and
 * clicks refresh, so it relies on the form and prompts of the first.
 */
#include "utilities/ui/NetStatFrm.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/core/strings.h"
#include "ui_test_support.h"

namespace {

// Must be constructed before any form, since Qt widgets need an application object.
struct ApplicationFirst {
  ApplicationFirst() { TestApplication(); }
};

const char* kHead = "  sl  local_address rem_address   st tx_queue\n";

}  // namespace

TEST(NetStatForm, ShowsOneLinePerRowAndWhenItWasUpdated) {
  ApplicationFirst first;
  TTestPrompts prompts;
  TTempDir dir;
  std::map<std::string, std::string> tables = {
      {"tcp", std::string(kHead) + "   0: 0100007F:1F90 00000000:0000 0A 0\n"
                                   "   1: 0100007F:1F90 0100007F:C350 01 0\n"},
      {"udp", std::string(kHead) + "   0: 00000000:0044 00000000:0000 07 0\n"}};
  // Captures tables by reference, so the later edit reaches the next refresh.
  TNetStatForm form(nullptr, {}, [&](const std::string& name) { return tables[name]; });
  form.FormShow(nullptr);
  EXPECT_EQ(form.Label1->Caption().rfind("Connection list updated  ", 0), 0u);
  std::vector<std::string> lines;
  for (int i = 0; i < form.Memo->Lines().Count(); ++i) lines.push_back(form.Memo->Lines()[i]);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  // Port 50000 overflows its three-column field, pushing the state two columns right.
  EXPECT_EQ(lines[2].substr(0, 56), "TCP   127.0.0.1      :8080  127.0.0.1      :50000  ESTAB");
  EXPECT_EQ(lines[1], Format("%-5s %-15s:%-5d %-15s:%-3d  %-11s %-25s", "TCP", "127.0.0.1", 8080, "0.0.0.0", 0,
                             "LISTEN", "INADDR_ANY"));
  EXPECT_EQ(lines[3].substr(0, 60), Format("%-5s %-15s:%-5d %-15s:%-3d  %-11s", "UDP", "0.0.0.0", 68, "0.0.0.0", 0, "LISTEN"));
  form.grab().save(QString::fromStdString(dir.File("netstat.png")));
  if (const char* keep = getenv("QN_KEEP_PNG")) form.grab().save(QString::fromStdString(std::string(keep) + "-netstat.png"));

  // A table that cannot be read: the error box, an empty list, the label
  // left saying it was updating.
  tables["tcp"] = std::string(kHead) + "   0: 0100\n";
  // Queued before the click, which runs the refresh synchronously.
  prompts.Answer(mrOk, "Unexpected end of query results encountered.");
  form.BtnRefresh->click();
  EXPECT_EQ(form.Label1->Caption(), "updating connection info .....");
  EXPECT_EQ(form.Memo->Text(), "");
}
