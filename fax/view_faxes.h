// What the view-faxes window keeps without a window: the folder it shows,
// the list of stored faxes with their size and date texts, the sort by a
// clicked column, and the removal of a deleted fax with the selection that
// follows it.
#ifndef QN_FAX_VIEW_FAXES_H
#define QN_FAX_VIEW_FAXES_H

#include <string>
#include <vector>

// The caption that makes the window show the sent faxes; any other caption
// shows the received ones.
inline constexpr const char* ViewSentFaxesCaption = "  View Sent Faxes";
inline constexpr const char* ViewRecvFaxesCaption = "  View Received Faxes";

// programFolder + "Fax-Sent\" when caption is exactly the sent caption,
// else programFolder + "Fax-Recv\".
std::string ViewFaxFolder(const std::string& programFolder, const std::string& caption);

// One row of the list: the file name, its size in bytes and its
// modification time ("mm/dd/yyyy hh:nn ampm").
struct TFaxFileItem {
  std::string Caption;
  std::string Size;
  std::string Date;
  // Column 0 the caption, 1 the size, 2 the date.
  const std::string& Column(int column) const;
};

// The rows of a list view sorted by caption as text: every file of folder
// (ending in a separator) whose extension is ".QFX" in any case. A folder
// that cannot be read gives no rows.
std::vector<TFaxFileItem> ScanFaxFolder(const std::string& folder);

// The list's rows and its sort state.
class TFaxFileList {
 public:
  std::vector<TFaxFileItem> Items;

  // Sorts as a click on the column's header does: the column sorted last
  // flips the direction, another column keeps it. Every column compares as
  // text, without regard to case; the sort is stable.
  void ColumnClick(int column);
  int LastColumn() const { return lastColumn_; }
  bool Descending() const { return descending_; }

  // Removes the row at index; answers the row to select afterwards: the one
  // now at the same position, the new last one when the last was removed,
  // -1 when the list became empty. REQUIRES: index is a row.
  int RemoveAt(int index);

 private:
  int lastColumn_ = 0;
  bool descending_ = true;
};

// The question asked before a fax file is deleted.
std::string DeleteFaxQuestion(const std::string& fileName);

#endif  // QN_FAX_VIEW_FAXES_H
