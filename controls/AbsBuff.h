// The spell checker's text buffers: a copy of the checked text in code page
// 437 with a 1-based current position, which finds the words one by one,
// selects them in the control and replaces them there.
//
// Word characters (code page 437): the apostrophe, 0-9, A-Z, a-z, 0x80 to
// 0xA5 (the accented letters, o-stroke at 0x9B and 0x9D among them) and the
// German sharp s (0xE1), which 437 keeps apart from its other letters but
// which is as much a letter of German words as the umlauts. A run of 50 or more of them (a line of an armoured key, say) is
// no word: it is passed over unchecked and the search goes on after it.
#ifndef QN_CONTROLS_ABSBUFF_H
#define QN_CONTROLS_ABSBUFF_H

#include <cstdint>
#include <functional>
#include <string>

#include "controls/spell_text_control.h"

inline constexpr unsigned char kSharpS437 = 0xE1;
bool IsSpellWordChar(unsigned char c437);

class TAbsBuffer {
 public:
  TAbsBuffer() = default;
  virtual ~TAbsBuffer() = default;
  TAbsBuffer(const TAbsBuffer&) = delete;
  TAbsBuffer& operator=(const TAbsBuffer&) = delete;

  virtual bool GetModified() const = 0;
  virtual void SetModified(bool modified) = 0;
  // Screen Y of the caret's line (memo) or of the control (others); 0 here.
  virtual int CaretY() const { return 0; }
  virtual int BufferSize() const { return 28671; }
  // The next word (code page 437) from the current position; empty at the
  // end of the text.
  std::string NextWord();
  // Moves the position back to the start of the word it lies in.
  void BackToWordStart();
  virtual void LoadText() = 0;
  virtual void SelectWord() {}
  // Replaces the current word with text (code page 1252).
  virtual void ReplaceWord(const std::string& text) = 0;
  // Counts the words and, without regard to the case of A to Z, the
  // distinct ones. progress gets the counts after each word and answers
  // false to stop (both counts then become 0).
  void CountWords(int& words, int& uniqueWords,
                  const std::function<bool(int words, int unique)>& progress = {});

  int TextLength() const { return static_cast<int>(text_.size()) + 1; }  // with the final 0
  int Position() const { return position_; }
  void SetPosition(int position) { position_ = position; }
  int WordStart() const { return wordStart_; }
  int WordEnd() const { return wordEnd_; }
  bool AllDigits() const { return allDigits_; }
  bool Html() const { return html_; }
  void SetHtml(bool on) { html_ = on; }
  const std::string& Text437() const { return text_; }
  // The current word as the text holds it (code page 1252): the 437 copy
  // lowers the accented capitals 437 lacks, the user sees them as written.
  std::string Word1252() const;

 protected:
  // Takes a new text (code page 1252; searched in its 437 form), keeping
  // the position inside it.
  void SetText(std::string text1252);

 private:
  std::string text_;  // code page 437; grows as replacements lengthen the text
  std::string text1252_;  // the same text as loaded, byte for byte
  int position_ = 1;
  int wordStart_ = 1;
  int wordEnd_ = 1;
  bool allDigits_ = false;
  bool html_ = false;
};

// A buffer over a fixed text: replacements only reload it.
class TPCharBuffer : public TAbsBuffer {
 public:
  explicit TPCharBuffer(std::string text1252);
  bool GetModified() const override { return modified_; }
  void SetModified(bool modified) override { modified_ = modified; }
  void LoadText() override;
  void ReplaceWord(const std::string& text) override;

 protected:
  TPCharBuffer() = default;

 private:
  bool modified_ = false;
  std::string source_;
};

// A buffer over a text control.
class TCEBuffer : public TPCharBuffer {
 public:
  // REQUIRES: control outlives the buffer.
  explicit TCEBuffer(TSpellTextControl& control);
  bool GetModified() const override { return control_.Modified(); }
  void SetModified(bool modified) override { control_.SetModified(modified); }
  int CaretY() const override { return control_.CaretScreenY(); }
  int BufferSize() const override { return static_cast<int>(control_.Text().size()) + 1; }
  void LoadText() override;
  void SelectWord() override;
  void ReplaceWord(const std::string& text) override;

 private:
  TSpellTextControl& control_;
};

#endif  // QN_CONTROLS_ABSBUFF_H
