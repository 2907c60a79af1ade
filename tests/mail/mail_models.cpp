/*
 * Turns a mail into lines of text, once from our own message object and once from the output of a
 * Python script, so that a test can compare the two lists. Free text goes through HexOf, which
 * keeps spaces and line breaks in it from upsetting the line format. Both functions must yield
 * their lines in the same order: sender, recipients, subject, parts, body.
 */
#include "mail_models.h"

#include <sstream>

#include "platform/core/strings.h"
#include "python_peer.h"

namespace {

// Drops the CR of each CR LF and the line feeds at the end: "a\r\nb\r\n" becomes "a\nb". A CR on
// its own stays.
std::string Norm(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// "image001.png": a name the decoder gives a part of a nested multipart
// from its type.
bool IsTypeName(const TqmAttItem& a) {
  if (!a.SystemName().empty()) return false;
  const std::string& n = a.FileName();
  size_t i = 0;
  while (i < n.size() && n[i] >= 'a' && n[i] <= 'z') ++i;
  size_t digits = i;
  while (digits < n.size() && n[digits] >= '0' && n[digits] <= '9') ++digits;
  // Lower-case letters, exactly three digits, then a dot or the end. In "image001.png" i stops at
  // 5 and digits at 8, so it matches; "image01.png" has two digits and does not.
  return i > 0 && digits - i == 3 && (digits == n.size() || n[digits] == '.');
}

}  // namespace

// Our model in the script's form. Names we give to parts that have none
// (alternatives, "_htmbody.htm", "image001.png") are no part of the text: Python
// sees no name there.
std::vector<std::string> OurModel(TqmMessage& m) {
  std::vector<std::string> lines;
  lines.push_back("from " + HexOf(m.Sender.Name()) + " " + HexOf(m.Sender.Address()));
  for (int i = 0; i < m.Recipients.Count(); ++i)
    lines.push_back("to " + HexOf(m.Recipients.Items(i)->Name()) + " " + HexOf(m.Recipients.Items(i)->Address()));
  for (int i = 0; i < m.CC.Count(); ++i)
    lines.push_back("cc " + HexOf(m.CC.Items(i)->Name()) + " " + HexOf(m.CC.Items(i)->Address()));
  lines.push_back("subject " + HexOf(m.Subject));
  for (int i = 0; i < m.Attachments.Count(); ++i) {
    TqmAttItem* a = m.Attachments.Items(i);
    std::string name = a->NamePart();
    std::string lower = LowerCase(name);
    if (a->Alternative() || lower.rfind("att.", 0) == 0 || lower == "_htmbody.htm" || IsTypeName(*a)) name.clear();
    lines.push_back("part " + HexOf(name) + " " + a->ContentType() + " " + LowerCase(a->CharSet()) + " " +
                    HexOf(a->DataText()));
  }
  // Written only where the source differs from the body by more than line ends.
  if (m.HasBodySource() && Norm(m.BodySource()) != Norm(m.Body.Text()))
    lines.push_back("source " + m.BodyCharSet() + " " + HexOf(Norm(m.BodySource())));
  lines.push_back("body " + HexOf(Norm(m.Body.Text())));
  return lines;
}

std::vector<std::string> PythonModel(const std::string& script, const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream out(RunPython(script, {"model", file}));
  std::string line;
  while (std::getline(out, line)) lines.push_back(line);
  return lines;
}

