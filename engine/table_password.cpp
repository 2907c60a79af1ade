#include "engine/table_password.h"

#include "engine/scrambler.h"

#include <algorithm>

namespace {

// Reads a short string of the header whose characters (not its length
// byte) are scrambled when the table is encrypted.
std::string ReadHeaderText(const TDataHeader& header, const uint8_t* area, int maxLength) {
  int length = std::min<int>(area[0], maxLength);
  std::string text(reinterpret_cast<const char*>(area + 1), length);
  if (header.Encrypted() != 0) Scramble(text.data(), text.size(), kPasswordSeeds);
  return text;
}

void WriteHeaderText(const TDataHeader& header, uint8_t* area, int maxLength, const std::string& text) {
  WriteShortString(area, maxLength, text);
  if (header.Encrypted() != 0) Scramble(area + 1, area[0], kPasswordSeeds);
}

}  // namespace

void TPasswordList::Add(const std::string& password) {
  if (password.empty()) return;
  FItems.push_back(password.substr(0, 255));
}

void TPasswordList::Remove(const std::string& password) {
  auto it = std::find(FItems.begin(), FItems.end(), password);
  if (it != FItems.end()) FItems.erase(it);
}

void TPasswordList::Clear() { FItems.clear(); }

bool TPasswordList::Find(const std::string& password) const {
  return std::find(FItems.begin(), FItems.end(), password) != FItems.end();
}

std::string StoredTablePassword(const TDataHeader& header) {
  if (header.Encrypted() == 0) return std::string();
  return ReadHeaderText(header, header.PasswordArea(), kMaxTablePasswordLength);
}

std::string StoredDescription(const TDataHeader& header) {
  return ReadHeaderText(header, header.DescriptionArea(), kMaxDescriptionLength);
}

void StoreTablePassword(TDataHeader& header, const std::string& password) {
  WriteHeaderText(header, header.PasswordArea(), kMaxTablePasswordLength, password);
}

void StoreDescription(TDataHeader& header, const std::string& description) {
  WriteHeaderText(header, header.DescriptionArea(), kMaxDescriptionLength, description);
}

bool ObtainTablePassword(const std::string& password, const TPasswordList& passwords,
                         const TPasswordCallback& callback) {
  while (!passwords.Find(password)) {
    // Ask again only while each answer brings a password to try: a callback
    // that says "go on" but adds nothing would otherwise ask for ever.
    int before = passwords.Count();
    if (!callback || !callback()) return false;
    if (passwords.Count() == before) return false;
  }
  return true;
}

