/*
 * Moves documents between files and the rich edit as whole byte strings. Loading reads the
 * complete file into memory before streaming it into the editor; saving takes the editor's bytes
 * from DocumentBytes and hands them to a replacing write. The editor's PlainText mode selects the
 * stream format in both directions, so it must be set before loading. File failures surface as
 * EInOutError with the file name and reason.
 */
#include "app/WpDocuments.h"

#include <algorithm>

#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/os/replace_file.h"
#include "platform/ui/richedit.h"

bool PlainTextExtension(const std::string& fileName) {
  const std::string ext = UpperCase(ExtractFileExt(fileName));
  return ext == ".BAT" || ext == ".TXT" || ext == ".LOG" || ext == ".INI";
}

std::string ReadDocumentFile(const std::string& fileName) {
  // A save a kill cut short is taken back before a byte is read.
  if (const std::string native = ResolveFileName(fileName); !native.empty()) {
    if (std::string why; TakeBackCutChange(native, &why) != 0)
      throw EInOutError("Cannot open \"" + fileName + "\": " + FileNameFromUtf8(why), static_cast<int>(ERROR_ACCESS_DENIED));
  }
  OSFile file;
  FileOpenOptions options;
  uint32_t code = file.Open(fileName, options);
  std::string bytes;
  int64_t size = 0;
  if (code == ERROR_SUCCESS) code = file.Size(&size);
  if (code == ERROR_SUCCESS) {
    // A negative size is raised to zero, because converted to size_t it would ask for a huge
    // buffer.
    bytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    size_t done = 0, at = 0;
    // One read may deliver less than was asked for, so reading goes on until the buffer is full, a
    // read fails or nothing more comes. If 10 bytes were expected and only 6 arrive, the resize
    // below keeps those 6.
    while (at < bytes.size() && code == ERROR_SUCCESS) {
      code = file.Read(bytes.data() + at, bytes.size() - at, &done);
      if (done == 0) break;
      at += done;
    }
    bytes.resize(at);
  }
  if (code != ERROR_SUCCESS)
    throw EInOutError("Cannot open \"" + fileName + "\": " + FileFailureText(code), static_cast<int>(code));
  return bytes;
}

// The file is read completely before StreamIn starts, so a read failure is thrown while the editor
// still holds its old document.
void LoadDocumentFile(TRichEdit& editor, const std::string& fileName) {
  const std::string bytes = ReadDocumentFile(fileName);
  size_t at = 0;
  // Each call copies the next piece, limited to the requested size and to what is left; at the end
  // it returns 0, which tells the stream there is no more.
  editor.StreamIn(editor.PlainText() ? SF_TEXT : SF_RTF, [&](char* buffer, int32_t requested) {
    size_t n = std::min(static_cast<size_t>(requested), bytes.size() - at);
    std::copy_n(bytes.data() + at, n, buffer);
    at += n;
    return static_cast<int32_t>(n);
  });
  // Without this, Undo could step back past the loaded document.
  editor.document()->clearUndoRedoStacks();
}

std::string DocumentBytes(const TRichEdit& editor) {
  std::string bytes;
  editor.StreamOut(editor.PlainText() ? SF_TEXT : SF_RTF,
                   [&](const char* buffer, int32_t count) { bytes.append(buffer, static_cast<size_t>(count)); });
  return bytes;
}

void SaveDocumentBytes(const std::string& fileName, const std::string& bytes) {
  std::string why;
  uint32_t code = ::WriteFileReplacing(fileName, bytes, &why);
  // The specific reason from the write is preferred; the general text for the code is used only
  // when that reason is empty.
  if (code != ERROR_SUCCESS)
    throw EInOutError("Cannot save \"" + fileName + "\": " + (why.empty() ? FileFailureText(code) : FileNameFromUtf8(why)),
                      static_cast<int>(code));
}

std::string LostPartsQuestion(const std::string& fileName, const std::vector<std::string>& lost) {
  std::string parts;
  for (const std::string& part : lost) parts += "\r\n    " + part;
  return "The document held parts this word processor does not keep:" + parts + "\r\n\r\n" +
         "Saving replaces \"" + fileName + "\" without them.\r\n\r\n" +
         "Yes: save under another name\r\nNo: replace the file without them\r\nCancel: do not save";
}

// A word is counted at its first character, when a non-blank follows a blank or the start. " one
// two\r\n" gives 2, and punctuation standing alone counts as a word.
int CountWords(const std::string& text) {
  int words = 0;
  bool inWord = false;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!blank && !inWord) ++words;
    inWord = !blank;
  }
  return words;
}
