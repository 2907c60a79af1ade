// Table passwords: the list a session keeps of the passwords it knows, the
// header's scrambled password and description, and the check at open.
//
// An encrypted table can be opened only by a session whose list holds the
// table's password (compared case-sensitively, byte for byte). When it is
// missing the engine asks through the data file's password callback, which
// the session component answers (its OnPassword event or the password
// dialog); the callback adds what the user typed to the session's list and
// answers true to have the list looked at again, false to give up.
#ifndef QN_ENGINE_TABLE_PASSWORD_H
#define QN_ENGINE_TABLE_PASSWORD_H

#include "engine/data_file_format.h"

#include <functional>
#include <string>
#include <vector>

// Asked for a missing table password; true = look at the session's list
// again, false = give up (the open fails with 10498).
using TPasswordCallback = std::function<bool()>;

class TPasswordList {
 public:
  TPasswordList() = default;
  TPasswordList(const TPasswordList&) = delete;
  TPasswordList& operator=(const TPasswordList&) = delete;

  // Appends a copy (at most 255 characters); an empty password is ignored.
  // Duplicates are the caller's concern.
  void Add(const std::string& password);
  // Removes the first entry equal to password; nothing when absent.
  void Remove(const std::string& password);
  void Clear();
  bool Find(const std::string& password) const;
  int Count() const { return static_cast<int>(FItems.size()); }

 private:
  std::vector<std::string> FItems;
};

// The table password as stored in the header, unscrambled (pair B); empty
// when the table is not encrypted.
std::string StoredTablePassword(const TDataHeader& header);
// The description, unscrambled when the table is encrypted.
std::string StoredDescription(const TDataHeader& header);
// Store password and description; both scrambled when the header's
// encrypted flag is set (set it first). The password is cut to 15
// characters, the description to 50.
void StoreTablePassword(TDataHeader& header, const std::string& password);
void StoreDescription(TDataHeader& header, const std::string& description);

// The check at open: true once passwords holds password, asking callback
// each time it does not; false when there is no callback or it gives up.
bool ObtainTablePassword(const std::string& password, const TPasswordList& passwords,
                         const TPasswordCallback& callback);

#endif  // QN_ENGINE_TABLE_PASSWORD_H
