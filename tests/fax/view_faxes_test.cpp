// The view-faxes list without a window: which folder a caption shows, the
// rows read from a folder, the header-click sort (every column as text) and
// the selection that follows a removed row.
#include "fax/view_faxes.h"

#include <gtest/gtest.h>

#include "fax_image_support.h"
#include "platform/core/datetime.h"
#include "platform/core/files.h"
#include "platform/os/file_times.h"

namespace {

std::vector<std::string> Captions(const TFaxFileList& list) {
  std::vector<std::string> captions;
  for (const TFaxFileItem& item : list.Items) captions.push_back(item.Caption);
  return captions;
}

TEST(ViewFaxes, CaptionChoosesTheFolder) {
  EXPECT_EQ(ViewFaxFolder("C:\\Qn\\", "  View Sent Faxes"), "C:\\Qn\\Fax-Sent\\");
  EXPECT_EQ(ViewFaxFolder("C:\\Qn\\", "  View Received Faxes"), "C:\\Qn\\Fax-Recv\\");
  // Only the exact caption shows the sent faxes.
  EXPECT_EQ(ViewFaxFolder("C:\\Qn\\", "View Sent Faxes"), "C:\\Qn\\Fax-Recv\\");
}

TEST(ViewFaxes, FolderRowsAreFaxFilesSortedByName) {
  TTempFolder folder;
  WriteFileBytes(folder.Path("memo.QFX"), std::string(1234, 'x'));
  WriteFileBytes(folder.Path("FAX0001.qfx"), "abc");
  WriteFileBytes(folder.Path("notes.txt"), "not a fax");
  CreateDirectoryAt(folder.Path("dir.QFX"));
  ASSERT_EQ(SetFileDate(folder.Path("memo.QFX"), EncodeDate(2024, 3, 12) + EncodeTime(14, 5, 0, 0)), 0u);
  ASSERT_EQ(SetFileDate(folder.Path("FAX0001.qfx"), EncodeDate(2023, 11, 2) + EncodeTime(9, 30, 0, 0)), 0u);

  const std::vector<TFaxFileItem> items = ScanFaxFolder(folder.Path() + "/");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Caption, "FAX0001.qfx");
  EXPECT_EQ(items[0].Size, "3");
  EXPECT_EQ(items[0].Date, "11/02/2023 09:30 AM");
  EXPECT_EQ(items[1].Caption, "memo.QFX");
  EXPECT_EQ(items[1].Size, "1234");
  EXPECT_EQ(items[1].Date, "03/12/2024 02:05 PM");

  EXPECT_TRUE(ScanFaxFolder(folder.Path("missing") + "/").empty());
}

TEST(ViewFaxes, HeaderClicksSortAsText) {
  TFaxFileList list;
  list.Items = {{"b.QFX", "999", "01/05/2024 10:00 AM"},
                {"A.QFX", "1000", "12/31/2023 11:00 PM"},
                {"c.QFX", "20", "01/05/2024 09:00 AM"}};
  struct Case {
    int column;
    std::vector<std::string> order;
    bool descending;
  };
  // The first click on "Name" sorts ascending; the same column again flips;
  // another column keeps the direction; sizes and dates compare as text.
  const Case cases[] = {
      {0, {"A.QFX", "b.QFX", "c.QFX"}, false},
      {0, {"c.QFX", "b.QFX", "A.QFX"}, true},
      {1, {"b.QFX", "c.QFX", "A.QFX"}, true},
      {1, {"A.QFX", "c.QFX", "b.QFX"}, false},
      {2, {"c.QFX", "b.QFX", "A.QFX"}, false},
      {2, {"A.QFX", "b.QFX", "c.QFX"}, true},
  };
  for (const Case& c : cases) {
    list.ColumnClick(c.column);
    EXPECT_EQ(Captions(list), c.order) << "column " << c.column;
    EXPECT_EQ(list.Descending(), c.descending);
    EXPECT_EQ(list.LastColumn(), c.column);
  }
}

TEST(ViewFaxes, RemovalKeepsThePositionOrTakesTheNewLast) {
  TFaxFileList list;
  list.Items = {{"a", "", ""}, {"b", "", ""}, {"c", "", ""}};
  EXPECT_EQ(list.RemoveAt(1), 1);  // "c" moved up into the place
  EXPECT_EQ(Captions(list), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(list.RemoveAt(1), 0);  // the last went: the new last
  EXPECT_EQ(list.RemoveAt(0), -1);  // empty
  EXPECT_TRUE(list.Items.empty());
}

TEST(ViewFaxes, DeleteQuestionQuotesTheName) {
  EXPECT_EQ(DeleteFaxQuestion("C:\\Qn\\Fax-Recv\\FAX0001.QFX"),
            "Are you Sure you want to delete the sent fax\r\n\" C:\\Qn\\Fax-Recv\\FAX0001.QFX \" ?");
}

}  // namespace
