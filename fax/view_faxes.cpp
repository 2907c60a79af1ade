/*
 * Supplies the rows of the view-faxes window and keeps them in order. The caption picks the
 * folder, ScanFaxFolder turns its fax files into rows of ready-made texts, and TFaxFileList
 * re-sorts or removes rows afterwards. Nothing here deletes a file.
 */
#include "fax/view_faxes.h"

#include <algorithm>
#include <cstdint>

#include "platform/core/datetime.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/os/file_times.h"

// The folder name is appended directly, so programFolder must already end in a separator.
std::string ViewFaxFolder(const std::string& programFolder, const std::string& caption) {
  // With the separator the program folder uses, so that the names in the
  // window's messages read as the system writes them.
  return IncludeTrailingPathDelimiter(programFolder + (caption == ViewSentFaxesCaption ? "Fax-Sent" : "Fax-Recv"));
}

// Any column other than 1 and 2 answers the caption.
const std::string& TFaxFileItem::Column(int column) const {
  if (column == 1) return Size;
  if (column == 2) return Date;
  return Caption;
}

std::vector<TFaxFileItem> ScanFaxFolder(const std::string& folder) {
  std::vector<TFaxFileItem> items;
  std::vector<std::string> names;
  if (ListDirectory(folder, &names) != 0) return items;
  for (const std::string& name : names) {
    if (!SameText(ExtractFileExt(name), ".QFX")) continue;
    const std::string path = folder + name;
    // Only files: a folder that happens to carry the extension is no fax.
    if (!FileExists(path)) continue;
    TFaxFileItem item;
    item.Caption = name;
    int64_t size = 0;
    GetFileSizeOf(path, &size);
    item.Size = std::to_string(size);
    TDateTime date = 0;
    // A date that cannot be read leaves the text empty, and the fax is still listed.
    if (GetFileDate(path, &date) == 0) item.Date = FormatDateTime("mm/dd/yyyy hh:nn ampm", date);
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(), [](const TFaxFileItem& a, const TFaxFileItem& b) {
    return AnsiCompareText(a.Caption, b.Caption) < 0;
  });
  return items;
}

void TFaxFileList::ColumnClick(int column) {
  // The state starts as column 0, descending, while a scan sorts captions ascending. A first click
  // on column 0 therefore flips to ascending, and a first click on column 1 sorts descending.
  if (column == lastColumn_) descending_ = !descending_;
  lastColumn_ = column;
  const bool descending = descending_;
  std::stable_sort(Items.begin(), Items.end(),
                   [column, descending](const TFaxFileItem& a, const TFaxFileItem& b) {
                     // Sizes compare as text too: "900" ranks above "1000" because "9" is above
                     // "1".
                     const int order = AnsiCompareText(a.Column(column), b.Column(column));
                     return descending ? order > 0 : order < 0;
                   });
}

int TFaxFileList::RemoveAt(int index) {
  Items.erase(Items.begin() + index);
  if (Items.empty()) return -1;
  // With three rows, removing row 2 leaves two and answers 1, while removing row 0 answers 0, the
  // row that moved up.
  return std::min(index, static_cast<int>(Items.size()) - 1);
}

std::string DeleteFaxQuestion(const std::string& fileName) {
  return "Are you Sure you want to delete the sent fax\r\n\" " + fileName + " \" ?";
}
