// The spell checker's word store: read-only main dictionaries (.dct, a
// letter trie), the user's own words (.usr, a text file) and an optional
// exclusion list. All words here are single-byte strings in code page 437,
// at most 50 characters long; longer input is cut to its first 50.
//
// .dct file layout (little-endian; the program never writes it):
//
//   offset 0    1 byte     not examined
//   offset 1    50 bytes   signature: "Spell dictionary word trie, format
//                          revision" (43 characters) and 7 bytes of 0
//   offset 51   32 bytes   not examined
//   offset 83   4 * N      trie nodes; node n (1..N) at 83 + 4 * (n - 1)
//
// Trie node (unsigned 32 bits):
//   bits 24-31  the letter (one code page 437 byte, letters in lower case)
//   bit 23      last sibling: this node ends its sibling group
//   bit 22      end of word: root-to-here letters form a word
//   bits 0-21   node number of the first child (0: no children)
//
// A word the word list gives only with a capital first letter (a German
// noun, a name) or only in capitals has a mark node as the first child of
// its last letter: letter 0x01 (capital first letter) or 0x02 (capitals),
// no end-of-word bit, no children. The marks sort before every letter and
// are no word, so walks that read words pass them by.
//
// The root sibling group starts at node 1; a group is the run of
// consecutive nodes up to the first with the last-sibling bit. Node 0 means
// "none", so at most 4,194,303 nodes are addressable. The node area need not
// end on a page boundary.
//
// The reader trusts nothing in the node area: a node number outside 1..N
// (a child or a sibling run past the last node) raises TEDictionaryCorrupt,
// and walks that visit more nodes than the file holds (only possible when
// the nodes do not form a tree) raise it too, so a hostile file ends in
// "Dictionary Corrupt." or "unknown", never in a hang or a stray read.
//
// Words are looked up, added and listed in their lowered form (LowerWord):
// the letters A-Z and the accented capitals of code page 437 lowered.
//
// User dictionary: one word per line, CR LF, lower case (LowerWord), in
// case-insensitive order, no duplicates; read whole, written whole (to a
// new file renamed over the old one).
#ifndef QN_CONTROLS_SPELL_DICTIONARY_H
#define QN_CONTROLS_SPELL_DICTIONARY_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/core/files.h"

QN_DECLARE_EXCEPTION(TEDictionaryInUse, Exception);
QN_DECLARE_EXCEPTION(TEDictionaryCorrupt, Exception);

inline constexpr size_t kMaxWordLength = 50;
inline constexpr size_t kDctHeaderSize = 83;
inline constexpr uint32_t kDctMaxNodes = 0x3FFFFF;  // 4,194,303
inline constexpr char kDctSignature[] = "Spell dictionary word trie, format revision";
inline constexpr const char* SDictionaryCorrupt = "Dictionary Corrupt.";
// The case marks (letters of mark nodes) and "no mark".
inline constexpr uint8_t kDctNoMark = 0;
inline constexpr uint8_t kDctCapitalMark = 1;
inline constexpr uint8_t kDctCapitalsMark = 2;

// Node fields.
inline uint8_t NodeLetter(uint32_t node) { return static_cast<uint8_t>(node >> 24); }
inline bool NodeLastSibling(uint32_t node) { return (node >> 23) & 1u; }
inline bool NodeEndOfWord(uint32_t node) { return (node >> 22) & 1u; }
inline uint32_t NodeChild(uint32_t node) { return node & kDctMaxNodes; }

// A singly linked list that owns its nodes (open files, suggestions).
class TLinkedListNode {
 public:
  virtual ~TLinkedListNode() = default;
  TLinkedListNode* Next = nullptr;
};

class TLinkedList {
 public:
  TLinkedList() = default;
  virtual ~TLinkedList() { Clear(); }
  TLinkedList(const TLinkedList&) = delete;
  TLinkedList& operator=(const TLinkedList&) = delete;

  TLinkedListNode* Head() const { return head_; }
  TLinkedListNode* Tail() const { return tail_; }
  int32_t Count() const { return count_; }
  // The node before node (linear walk); null for the head or a stranger.
  TLinkedListNode* FindPrevious(TLinkedListNode* node) const;
  // The list takes ownership of node in each of these.
  void Append(TLinkedListNode* node);
  void InsertAtHead(TLinkedListNode* node);
  // At the head when before is the head or null.
  void InsertBefore(TLinkedListNode* node, TLinkedListNode* before);
  // Takes node out without freeing it (the caller owns it again).
  void Unlink(TLinkedListNode* node);
  void Delete(TLinkedListNode* node);
  void Clear();

 private:
  TLinkedListNode* head_ = nullptr;
  TLinkedListNode* tail_ = nullptr;
  int32_t count_ = 0;
};

// One open .dct file.
class TDCTFile : public TLinkedListNode {
 public:
  // Raises EFOpenError "Dictionary not found : <name>" for a missing file
  // and TEDictionaryCorrupt when the signature differs (closing it first).
  explicit TDCTFile(const std::string& fileName);

  const std::string& FileName() const { return fileName_; }
  uint32_t NodeCount() const { return nodeCount_; }
  // Node n. REQUIRES nothing: n outside 1..NodeCount raises
  // TEDictionaryCorrupt; a read error raises EInOutError.
  uint32_t ReadNode(uint32_t n);
  // From start on, the first node of the group whose letter is letter, or
  // the group's last node (the caller compares the letter). *index gets its
  // number when given.
  uint32_t FindSibling(uint32_t start, uint8_t letter, uint32_t* index = nullptr);
  // Whether word (code page 437, as stored) is in the trie.
  bool Contains(std::string_view word);
  // The case mark of a word in the trie (kDctNoMark also for a word it
  // does not hold).
  uint8_t CaseMark(std::string_view word);

 private:
  void LoadPage(int32_t page);
  // The node of word's last letter when the trie holds the word, else 0.
  uint32_t WordNode(std::string_view word);

  OSFile file_;
  std::string fileName_;
  int64_t fileSize_ = 0;
  uint32_t nodeCount_ = 0;
  uint8_t header_[kDctHeaderSize] = {};
  // The node area mapped for reading; when the system cannot map it, nodes
  // come through the one page buffer below instead.
  const volatile uint8_t* map_ = nullptr;
  uint8_t page_[512] = {};
  int32_t pageNumber_ = -1;
};

class TSuggestList;

class TDictionary {
 public:
  // Refuses a second dictionary in the process: shows "Programmer Error.
  // Only one dictionary\robject can be initialized at once." and raises
  // TEDictionaryInUse "Multiple Dictionaries not supported.".
  TDictionary();
  ~TDictionary();
  TDictionary(const TDictionary&) = delete;
  TDictionary& operator=(const TDictionary&) = delete;

  // True when a .dct of the same file name is open already or opens now;
  // false for a missing file. TEDictionaryCorrupt passes to the caller.
  bool OpenDictionary(const std::string& path);
  // Whether the file exists; a bare name lies in the first .dct's folder.
  bool SetUserDictionary(const std::string& name);
  bool SetExclusionList(const std::string& name);
  bool IsKnownWord(std::string_view word);
  // False when the word is known already; else adds it (lower case).
  bool AddUserWord(std::string_view word);
  // Merges lines another process added since loading, then writes the list.
  void SaveUserDictionary();
  void CloseDictionaries();

  bool Opened() const { return opened_; }
  const std::string& UserDictionaryName() const { return userFileName_; }
  const std::vector<std::string>& UserWords() const { return userWords_; }
  bool UserWordsChanged() const { return userWordsChanged_; }
  static bool Exists();

  // Suggestions (code page 437 in, code page 1252 out), best first.
  std::vector<std::string> Suggest(std::string_view word, uint8_t maximum);
  // Dictionary words beginning with prefix (1252 in and out).
  std::vector<std::string> Complete(std::string_view prefix, uint8_t maximum);
  // "left right" for every split of w into two known words, at most maximum.
  std::vector<std::string> SplitSuggestions(std::string_view w, uint8_t maximum);

 private:
  TDCTFile* FirstFile() const;
  // The case mark the first dictionary that holds word gives it.
  uint8_t CaseMark(std::string_view word);
  std::string FirstFolder() const;
  bool InUserWords(std::string_view word) const;
  void InsertUserWord(std::string word);
  void MergeUserFile(const std::string& contents);

  bool opened_ = false;
  TLinkedList files_;
  std::string userFileName_;
  std::vector<std::string> userWords_;  // sorted without regard to case
  std::optional<std::vector<std::string>> exclusion_;  // lower case, sorted
  int32_t userFileSize_ = 0;
  bool userWordsChanged_ = false;
};

// Lines of a text file: CR LF, LF or a lone CR end a line; each line is cut
// to 50 characters. A final line without an end counts.
std::vector<std::string> SplitDictionaryLines(std::string_view text);
// Lowers A to Z only.
std::string LowerAZ(std::string_view s);
// The form words take inside the dictionaries: A to Z lowered and the
// accented capitals of code page 437 too (0x9A U-umlaut to 0x81, 0x90 E-acute
// to 0x82, 0x9D O-stroke to 0x9B, ...), so that a word written with a
// capital first letter is found as the dictionary holds it.
std::string LowerWord(std::string_view s);
// Compares without regard to the case of A to Z.
int CompareNoCase(std::string_view a, std::string_view b);

// Suggestion helpers.
// The word's phonetic code (at most 4 characters; padded with '0' to 4 when
// pad is set).
std::string PhoneticCode(std::string_view word437, bool pad);
// 0 to 100: how much of the two strings is covered by common runs.
int16_t Similarity(std::string_view s1, std::string_view s2);
// The code page 437 capital of c (c itself when it has none or is one).
uint8_t CapitalOf(uint8_t c437);
// proposal with the capitalisation of reference; both code page 437. A
// reference without a small letter is in capitals; else its first letter
// decides, and a capital further in is a slip of the shift key ("tHe"), not
// capitals.
std::string MatchCase(std::string_view proposal, std::string_view reference);
// The same, with the capitals taken in code page 1252, the result's: 1252
// has a capital for every accented small letter, 437 lacks many (E
// circumflex, A grave, ...), and a capital without its accent would offer
// the unknown "Etre" itself for the e-circumflex word meant. A proposal the
// dictionary marks keeps its case: a noun its capital ("urechungen" gives
// "Brechungen"), a word of capitals its capitals; a reference in capitals
// still makes every proposal capitals.
std::string MatchCaseTo1252(std::string_view proposal437, std::string_view reference437,
                            uint8_t mark = kDctNoMark);

// A suggestion: its word (code page 437) and score.
class TSuggestion : public TLinkedListNode {
 public:
  TSuggestion(std::string word, int16_t score) : Word(std::move(word)), Score(score) {}
  std::string Word;
  int16_t Score;
};

// Suggestions kept in descending score, never more than Maximum.
class TSuggestList : public TLinkedList {
 public:
  TSuggestList(uint8_t maximum, std::string target) : Maximum(maximum), Target(std::move(target)) {}
  // Scores candidate against word and inserts it in rank; equal scores keep
  // the order of arrival.
  void AddRanked(std::string_view word, std::string candidate);
  // The trie search of one file for word (lower case).
  void SearchFile(TDCTFile& file, std::string_view word);
  std::vector<std::string> Words() const;

  uint8_t Maximum;
  std::string Target;  // the word's phonetic code, first letter its own
  int16_t Longest = 0;
  int16_t Shortest = 0;
};

#endif  // QN_CONTROLS_SPELL_DICTIONARY_H
