/*
 * Answers whether a word is known, from main dictionary files read as letter tries, a user word
 * list and an exclusion list. A lookup lowers the word, then asks the exclusion list, the user's
 * words and the open files, in that order. TDCTFile checks node numbers in ReadNode, through which
 * its trie walks go, and TDictionary owns the files in a linked list. A main dictionary should be
 * opened before the other lists are set, because bare names are resolved against its folder. Added
 * words stay in memory until a save or close.
 */
#include "controls/spell_dictionary.h"

#include <algorithm>
#include <cstring>

#include "controls/spell_prompts.h"
#include "platform/os/replace_file.h"

namespace {

// Set while a TDictionary lives: the process has at most one.
bool dictionaryExists = false;

// Keeps the trailing separator, so that a file name can be appended directly; a bare name gives an
// empty folder.
std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string NamePart(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& name) {
  OSFile file;
  if (file.Open(name, FileOpenOptions{}) != 0) return std::nullopt;
  std::string data;
  char chunk[65536];
  for (;;) {
    size_t done = 0;
    // An error halfway discards what was read so far, so callers do not mistake a partial list for
    // the whole.
    if (file.Read(chunk, sizeof chunk, &done) != 0) return std::nullopt;
    if (done == 0) break;
    data.append(chunk, done);
  }
  return data;
}

// A missing file counts as 0, and sizes beyond 32 bits are capped, so the result always fits
// userFileSize_.
int32_t CurrentSize(const std::string& name) {
  int64_t size = 0;
  if (GetFileSizeOf(name, &size) != 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

std::string Cut(std::string_view word) {
  return std::string(word.substr(0, std::min(word.size(), kMaxWordLength)));
}

bool LessNoCase(const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; }

}  // namespace

// ---- Text helpers ----

std::string LowerAZ(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string LowerWord(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Through unsigned char, as a signed char would hold 0x80 and above as negative numbers that
    // match no case below.
    unsigned char b = static_cast<unsigned char>(c);
    unsigned char lower = b;
    if (b >= 'A' && b <= 'Z') lower = static_cast<unsigned char>(b - 'A' + 'a');
    switch (b) {
      case 0x80: lower = 0x87; break;  // C cedilla
      case 0x8E: lower = 0x84; break;  // A umlaut
      case 0x8F: lower = 0x86; break;  // A ring
      case 0x90: lower = 0x82; break;  // E acute
      case 0x92: lower = 0x91; break;  // AE
      case 0x99: lower = 0x94; break;  // O umlaut
      case 0x9A: lower = 0x81; break;  // U umlaut
      case 0x9D: lower = 0x9B; break;  // O stroke
      case 0xA5: lower = 0xA4; break;  // N tilde
      default: break;
    }
    c = static_cast<char>(lower);
  }
  return out;
}

// Bytes compare as unsigned, so accented letters come after A to Z, and a prefix comes before the
// longer word: "Ab" against "abc" gives -1. The user word list is sorted by this order.
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Blank lines come back as empty strings: "a", CR LF, LF, "b" gives "a", "" and "b".
std::vector<std::string> SplitDictionaryLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(Cut(text.substr(start)));
      break;
    }
    lines.push_back(Cut(text.substr(start, end - start)));
    start = end + 1;
    // Steps over the LF of a CR LF pair, which would otherwise yield an extra empty line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// ---- TLinkedList ----

TLinkedListNode* TLinkedList::FindPrevious(TLinkedListNode* node) const {
  for (TLinkedListNode* p = head_; p; p = p->Next)
    if (p->Next == node) return p;
  return nullptr;
}

// Overwrites Next, so the node must not be in a list already.
void TLinkedList::Append(TLinkedListNode* node) {
  node->Next = nullptr;
  if (tail_) tail_->Next = node;
  else head_ = node;
  tail_ = node;
  ++count_;
}

void TLinkedList::InsertAtHead(TLinkedListNode* node) {
  node->Next = head_;
  head_ = node;
  // The first node of an empty list is its tail as well.
  if (!tail_) tail_ = node;
  ++count_;
}

void TLinkedList::InsertBefore(TLinkedListNode* node, TLinkedListNode* before) {
  if (!before || before == head_) {
    InsertAtHead(node);
    return;
  }
  TLinkedListNode* previous = FindPrevious(before);
  if (!previous) {  // not in this list: keep the list whole, append instead
    Append(node);
    return;
  }
  node->Next = before;
  previous->Next = node;
  ++count_;
}

// A singly linked node does not know its predecessor, so other than at the head this walks the
// list. A node that is not found leaves the list and the count unchanged.
void TLinkedList::Unlink(TLinkedListNode* node) {
  if (!node) return;
  if (node == head_) {
    head_ = node->Next;
    if (tail_ == node) tail_ = nullptr;
  } else {
    TLinkedListNode* previous = FindPrevious(node);
    if (!previous) return;  // not ours
    previous->Next = node->Next;
    if (tail_ == node) tail_ = previous;
  }
  node->Next = nullptr;
  --count_;
}

void TLinkedList::Delete(TLinkedListNode* node) {
  Unlink(node);
  delete node;
}

// Deleting at the head each time spares the walk for a predecessor.
void TLinkedList::Clear() {
  while (head_) Delete(head_);
}

// ---- TDCTFile ----

TDCTFile::TDCTFile(const std::string& fileName) : fileName_(fileName) {
  if (!FileExists(fileName)) throw EFOpenError("Dictionary not found : " + fileName);
  FileOpenOptions options;
  options.randomAccess = true;
  if (uint32_t error = file_.Open(fileName, options); error != 0)
    throw EFOpenError("Dictionary not found : " + fileName);
  if (file_.Size(&fileSize_) != 0) throw EInOutError("I/O error reading " + fileName, 5);
  size_t done = 0;
  // The signature: 43 characters and 7 bytes of zero padding.
  uint8_t signature[50] = {};
  std::memcpy(signature, kDctSignature, sizeof kDctSignature - 1);
  if (file_.Read(header_, sizeof header_, &done) != 0 || done != sizeof header_ ||
      std::memcmp(header_ + 1, signature, sizeof signature) != 0) {
    file_.Close();
    throw TEDictionaryCorrupt(SDictionaryCorrupt);
  }
  // Bytes left over after the last whole node are ignored: a file of 485 bytes has (485 - 83) / 4
  // = 100 nodes. The cap is the highest number that the 22-bit child field can hold.
  int64_t nodes = (fileSize_ - static_cast<int64_t>(kDctHeaderSize)) / 4;
  nodeCount_ = static_cast<uint32_t>(std::min<int64_t>(nodes, kDctMaxNodes));
  if (nodeCount_ > 0) map_ = file_.MapHead(static_cast<size_t>(fileSize_));
  if (!map_) LoadPage(0);
}

// Pages are counted from the end of the header, not from the start of the file, so a node never
// straddles two: page 1 starts at 83 + 512 = 595.
void TDCTFile::LoadPage(int32_t page) {
  int64_t at = static_cast<int64_t>(kDctHeaderSize) + 512 * static_cast<int64_t>(page);
  int64_t position = 0;
  size_t done = 0;
  if (file_.Seek(at, 0, &position) != 0 || file_.Read(page_, sizeof page_, &done) != 0)
    throw EInOutError("I/O error reading " + fileName_, 5);
  // A short read at the end leaves stale bytes behind the last node; the
  // node number check in ReadNode keeps them from being used.
  pageNumber_ = page;
}

uint32_t TDCTFile::ReadNode(uint32_t n) {
  // Both ways of reading below rely on this check; for n = 0 the subtraction would wrap around.
  if (n == 0 || n > nodeCount_) throw TEDictionaryCorrupt(SDictionaryCorrupt);
  const size_t slot = static_cast<size_t>(n - 1);
  uint8_t b[4];
  if (map_) {
    const volatile uint8_t* p = map_ + kDctHeaderSize + 4 * slot;
    for (int i = 0; i < 4; ++i) b[i] = p[i];
  } else {
    // 128 nodes of 4 bytes fill a page: node 129 has slot 128, so it is the first node of page 1.
    int32_t page = static_cast<int32_t>(slot / 128);
    if (page != pageNumber_) LoadPage(page);
    std::memcpy(b, page_ + 4 * (slot % 128), 4);
  }
  // Put together byte by byte, so the result does not depend on the machine's byte order.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// In a group a, c, e a search for b reads all three and returns e, so a caller must compare the
// letter. The loop ends even without a last-sibling bit, because ReadNode raises past the last
// node.
uint32_t TDCTFile::FindSibling(uint32_t start, uint8_t letter, uint32_t* index) {
  for (uint32_t n = start;; ++n) {
    uint32_t node = ReadNode(n);  // a run past the last node raises
    if (NodeLetter(node) == letter || NodeLastSibling(node)) {
      if (index) *index = n;
      return node;
    }
  }
}

// Returns the node's value, not its number. 0 is free to mean "not found", since a node returned
// for a word has its end-of-word bit set. The walk goes down one level per letter, so child links
// that form a loop cannot hold it.
uint32_t TDCTFile::WordNode(std::string_view word) {
  if (word.empty()) return 0;
  uint32_t current = 1;
  for (size_t i = 0; i < word.size(); ++i) {
    uint8_t letter = static_cast<uint8_t>(word[i]);
    uint32_t node = FindSibling(current, letter);
    if (NodeLetter(node) != letter) return 0;
    // The letters may all be there only as the start of longer words; the bit tells the
    // difference.
    if (i + 1 == word.size()) return NodeEndOfWord(node) ? node : 0;
    current = NodeChild(node);
    if (current == 0) return 0;
  }
  return 0;
}

bool TDCTFile::Contains(std::string_view word) { return WordNode(word) != 0; }

uint8_t TDCTFile::CaseMark(std::string_view word) {
  uint32_t node = WordNode(word);
  if (node == 0 || NodeChild(node) == 0) return kDctNoMark;
  // Looking at the first child is enough, as a mark sorts before the letters.
  uint32_t first = ReadNode(NodeChild(node));
  uint8_t letter = NodeLetter(first);
  bool mark = (letter == kDctCapitalMark || letter == kDctCapitalsMark) && !NodeEndOfWord(first);
  return mark ? letter : kDctNoMark;
}

// ---- TDictionary ----

bool TDictionary::Exists() { return dictionaryExists; }

TDictionary::TDictionary() {
  if (dictionaryExists) {
    SpellPrompts().Error("Programmer Error. Only one dictionary\robject can be initialized at once.");
    // The destructor does not run for an object whose constructor throws, so the flag of the
    // living dictionary stays set.
    throw TEDictionaryInUse("Multiple Dictionaries not supported.");
  }
  dictionaryExists = true;
}

TDictionary::~TDictionary() {
  try {
    CloseDictionaries();
  } catch (...) {
    // A failed save at destruction has nowhere to go; the words stay in
    // the old file.
  }
  dictionaryExists = false;
}

// The cast holds because OpenDictionary, which fills this list, appends only TDCTFile nodes.
TDCTFile* TDictionary::FirstFile() const { return static_cast<TDCTFile*>(files_.Head()); }

std::string TDictionary::FirstFolder() const {
  TDCTFile* first = FirstFile();
  return first ? FolderOf(first->FileName()) : std::string();
}

// Only the name part is compared, so a file of the same name in another folder counts as open and
// is not loaded.
bool TDictionary::OpenDictionary(const std::string& path) {
  std::string name = NamePart(path);
  for (TLinkedListNode* p = files_.Head(); p; p = p->Next)
    if (CompareNoCase(NamePart(static_cast<TDCTFile*>(p)->FileName()), name) == 0) return true;
  if (!FileExists(path)) return false;
  // The constructor may throw; the list is then unchanged, as Append has not run yet. Files are
  // later searched in the order they were opened.
  files_.Append(new TDCTFile(path));
  opened_ = true;
  return true;
}

// Keeps the list sorted and free of duplicates, which the binary search in InUserWords depends on.
void TDictionary::InsertUserWord(std::string word) {
  auto at = std::lower_bound(userWords_.begin(), userWords_.end(), word, LessNoCase);
  if (at != userWords_.end() && CompareNoCase(*at, word) == 0) return;
  userWords_.insert(at, std::move(word));
}

bool TDictionary::InUserWords(std::string_view word) const {
  auto at = std::lower_bound(userWords_.begin(), userWords_.end(), word,
                             [](const std::string& a, std::string_view b) { return CompareNoCase(a, b) < 0; });
  return at != userWords_.end() && CompareNoCase(*at, word) == 0;
}

void TDictionary::MergeUserFile(const std::string& contents) {
  // Lowered as lookups lower words, so that an accented capital stored by
  // an older version still matches.
  for (std::string& line : SplitDictionaryLines(contents)) InsertUserWord(LowerWord(line));
}

bool TDictionary::SetUserDictionary(const std::string& name) {
  // The class library looked for "CUSTOM.DIC" in a shared Windows proofing
  // folder first; there is no such folder here.
  userFileName_ = name.find_first_of("\\/") == std::string::npos ? FirstFolder() + name : name;
  userWords_.clear();
  if (!FileExists(userFileName_)) {
    // Equals what CurrentSize gives for a missing file, so a save merges only if the file has
    // appeared since.
    userFileSize_ = 0;
    return false;
  }
  // The size is taken before the read: if the file grows in between, the next save sees a
  // different size and merges again.
  userFileSize_ = CurrentSize(userFileName_);
  if (std::optional<std::string> contents = ReadWholeFile(userFileName_)) MergeUserFile(*contents);
  return true;
}

bool TDictionary::SetExclusionList(const std::string& name) {
  // Dropped first, so a failure below leaves no exclusion list rather than the old one.
  exclusion_.reset();
  std::string file = name;
  if (!FileExists(file)) file = FirstFolder() + NamePart(name);
  if (!FileExists(file)) return false;
  std::optional<std::string> contents = ReadWholeFile(file);
  if (!contents) return false;
  std::vector<std::string> words;
  for (std::string& line : SplitDictionaryLines(*contents)) words.push_back(LowerWord(line));
  // Plain byte order, as the binary search in IsKnownWord expects, and not the case-blind order of
  // the user words.
  std::sort(words.begin(), words.end());
  exclusion_ = std::move(words);
  return true;
}

bool TDictionary::IsKnownWord(std::string_view word) {
  std::string w = LowerWord(word.substr(0, std::min(word.size(), kMaxWordLength)));
  // A possessive is looked up as its base word: "Dog's" becomes "dog's", then "dog".
  if (w.size() >= 2 && w.compare(w.size() - 2, 2, "'s") == 0) w.resize(w.size() - 2);
  // Asked first, so an excluded word stays unknown even when the other lists hold it.
  if (exclusion_ && std::binary_search(exclusion_->begin(), exclusion_->end(), w)) return false;
  if (InUserWords(w)) return true;
  for (TLinkedListNode* p = files_.Head(); p; p = p->Next)
    if (static_cast<TDCTFile*>(p)->Contains(w)) return true;
  return false;
}

// Unlike IsKnownWord this does not lower the word, so the caller must pass it in stored form.
uint8_t TDictionary::CaseMark(std::string_view word) {
  for (TLinkedListNode* p = files_.Head(); p; p = p->Next) {
    auto* file = static_cast<TDCTFile*>(p);
    if (file->Contains(word)) return file->CaseMark(word);
  }
  return kDctNoMark;
}

bool TDictionary::AddUserWord(std::string_view word) {
  if (IsKnownWord(word)) return false;
  InsertUserWord(LowerWord(word.substr(0, std::min(word.size(), kMaxWordLength))));
  // Makes CloseDictionaries save the list.
  userWordsChanged_ = true;
  return true;
}

void TDictionary::SaveUserDictionary() {
  // No name has been set, so there is nowhere to write.
  if (userFileName_.empty()) return;
  if (CurrentSize(userFileName_) != userFileSize_) {
    // Another program (or another copy of this one) added words since we
    // loaded the file: keep them.
    if (std::optional<std::string> contents = ReadWholeFile(userFileName_)) MergeUserFile(*contents);
  }
  std::string data;
  for (const std::string& word : userWords_) data += word + "\r\n";
  if (uint32_t error = OsReplaceFileContents(userFileName_, data); error != 0)
    throw EInOutError("Cannot write the user dictionary " + userFileName_, static_cast<int>(error));
  // Reached only after a successful write, so a failed save is tried again at the next close.
  userWordsChanged_ = false;
}

void TDictionary::CloseDictionaries() {
  // Saving comes first: if it throws, the files stay open and the call can be repeated.
  if (userWordsChanged_) SaveUserDictionary();
  files_.Clear();
  opened_ = false;
}
