/*
 * Splits a text into words for spell checking and lets a caller replace a found word in an edit
 * control. SetText keeps the text twice, as given in code page 1252 and converted to 437; the scan
 * runs on the 437 copy, and Word1252 cuts the same offsets from the original. Positions count from
 * 1, and the word end is one past its last character. NextWord moves the shared position and sets
 * the word bounds that selection and replacement then use.
 */
#include "controls/AbsBuff.h"

#include <set>

#include "controls/code_pages.h"
#include "controls/spell_dictionary.h"

bool IsSpellWordChar(unsigned char c) {
  return c == '\'' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0x80 && c <= 0xA5) || c == kSharpS437;
}

// The lower bound is applied last, so an empty text still leaves the position at 1.
void TAbsBuffer::SetText(std::string text1252) {
  text_ = To437(text1252);
  text1252_ = std::move(text1252);
  if (position_ > TextLength()) position_ = TextLength();
  if (position_ < 1) position_ = 1;
}

std::string TAbsBuffer::Word1252() const {
  if (wordEnd_ <= wordStart_ || static_cast<size_t>(wordEnd_ - 1) > text1252_.size()) return std::string();
  return text1252_.substr(static_cast<size_t>(wordStart_ - 1), static_cast<size_t>(wordEnd_ - wordStart_));
}

// Returns an empty string only at the end of the text, with both bounds set to the position there.
// Tag state starts afresh on each call, so in HTML mode the position must not be inside a tag.
std::string TAbsBuffer::NextWord() {
  const int length = static_cast<int>(text_.size());
  auto at = [this](int position) { return static_cast<unsigned char>(text_[static_cast<size_t>(position - 1)]); };
  for (;;) {
    bool inTag = false;
    while (position_ <= length) {
      unsigned char c = at(position_);
      if (html_ && c == '<') inTag = true;
      else if (html_ && inTag && c == '>') inTag = false;
      else if (!inTag && IsSpellWordChar(c)) break;
      ++position_;
    }
    if (position_ > length) {
      wordStart_ = wordEnd_ = position_;
      return std::string();
    }
    wordStart_ = position_;
    allDigits_ = true;
    while (position_ <= length && IsSpellWordChar(at(position_))) {
      unsigned char c = at(position_);
      if (c < '0' || c > '9') allDigits_ = false;
      ++position_;
    }
    wordEnd_ = position_;
    // A run this long is no word of any language (a key or an encoded
    // block): it is left unchecked and the text after it still is.
    if (wordEnd_ - wordStart_ >= static_cast<int>(kMaxWordLength)) continue;
    return text_.substr(static_cast<size_t>(wordStart_ - 1), static_cast<size_t>(wordEnd_ - wordStart_));
  }
}

void TAbsBuffer::BackToWordStart() {
  while (position_ > 1 && position_ <= static_cast<int>(text_.size()) &&
         IsSpellWordChar(static_cast<unsigned char>(text_[static_cast<size_t>(position_ - 1)])))
    --position_;
  // The loop stops on the character before the word (or at 1): NextWord
  // skips it again.
}

// The counts are added to what the caller passes in, so they must start at zero. Scanning restarts
// at position 1, and a false answer from progress zeroes both counts.
void TAbsBuffer::CountWords(int& words, int& uniqueWords,
                            const std::function<bool(int, int)>& progress) {
  position_ = 1;
  std::set<std::string> distinct;
  for (;;) {
    std::string word = NextWord();
    if (word.empty()) break;
    ++words;
    // Only ASCII letters are folded: "Tea" and "TEA" are one unique word, while accented letters
    // still differ by case.
    for (char& c : word)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (distinct.insert(word).second) ++uniqueWords;
    if (progress && !progress(words, uniqueWords)) {
      words = uniqueWords = 0;
      return;
    }
  }
}

// ---- TPCharBuffer ----

TPCharBuffer::TPCharBuffer(std::string text1252) : source_(std::move(text1252)) { LoadText(); }

void TPCharBuffer::LoadText() { SetText(source_); }

void TPCharBuffer::ReplaceWord(const std::string&) { LoadText(); }

// ---- TCEBuffer ----

TCEBuffer::TCEBuffer(TSpellTextControl& control) : control_(control) {
  SetPosition(1);
  LoadText();
}

void TCEBuffer::LoadText() { SetText(control_.Text()); }

void TCEBuffer::SelectWord() {
  control_.SetSelStart(WordStart() - 1);
  control_.SetSelLength(WordEnd() - WordStart());
  control_.Repaint();
}

// Needs the position to be at the word's end, where NextWord leaves it. For a word from 5 to 8
// replaced by five characters, the position goes from 8 to 5 and then to 10, so the replacement is
// not scanned again.
void TCEBuffer::ReplaceWord(const std::string& text) {
  control_.SetFocus();
  SelectWord();
  SetPosition(Position() - (WordEnd() - WordStart()));
  control_.SetSelText(text);
  SetPosition(Position() + static_cast<int>(text.size()));
  LoadText();
}
