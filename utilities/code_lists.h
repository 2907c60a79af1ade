// The fixed rows of the domain and phone code lists, and the column sort
// both dialogs share.
#ifndef QN_UTILITIES_CODE_LISTS_H
#define QN_UTILITIES_CODE_LISTS_H

#include <string>
#include <vector>

struct TCodeRow {
  std::string Code;  // column 0
  std::string Name;  // column 1, Windows-1252
};

// The 251 internet domains in stored order: the general domains, then the
// country codes alphabetically.
const std::vector<TCodeRow>& DomainRows();
// The 151 country phone codes in stored order, each code padded by
// PadPhoneCode.
const std::vector<TCodeRow>& PhoneCodeRows();

// A code of 1 to 4 digits with 2 x (4 - digits) + 1 spaces in front, so that
// text order is numeric order; other codes ("1-242") unchanged.
std::string PadPhoneCode(const std::string& code);

// The sort state of a two-column list: clicking the last sorted column
// turns the order round, clicking another sorts it ascending.
class TCodeListSort {
 public:
  // Applies a click on `column` to the state and sorts `rows` by that
  // column's text (case-sensitive locale comparison).
  void ColumnClick(int column, std::vector<TCodeRow>& rows);
  int LastColumn() const { return lastColumn_; }
  bool Ascending() const { return ascending_; }

 private:
  int lastColumn_ = 0;
  bool ascending_ = true;
};

#endif  // QN_UTILITIES_CODE_LISTS_H
