// Our RTF as other programs read it: unrtf shows the same text and
// attributes, and LibreOffice reads every attribute of the subset and
// writes it back so that our reader finds it again.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "controls/rich_document.h"
#include "controls/rtf_reader.h"
#include "controls/rtf_writer.h"
#include "rich_fixtures.h"

namespace {

using rich_fixtures::U;
using rich_fixtures::With;

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

bool Have(const std::string& tool) { return !Shell("command -v " + tool).empty(); }

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qn_rtf_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// LibreOffice converting the files named in arguments, with a profile of
// its own in the folder, so that no running or earlier LibreOffice is used;
// what it says.
std::string Soffice(const TempDir& dir, const std::string& arguments) {
  return Shell("cd '" + dir.Path() + "' && HOME='" + dir.Path() +
               "' soffice -env:UserInstallation=file://" + dir.File("profile") +
               " --headless --norestore " + arguments + " 2>&1");
}

TEST(RtfInterop, UnrtfShowsTheSameTextAndAttributes) {
  if (!Have("unrtf")) GTEST_SKIP() << "unrtf is not installed";
  TRichDocument doc;
  doc.Fonts = {{"Arial", 0}};
  int mono = doc.FontIndex({"Courier New", 0});
  doc.Paragraphs[0].Format.Align = TRichAlign::Center;
  doc.AddText({}, U("Plain "));
  doc.AddText(With([](auto& c) { c.Bold = true; }), U("heavy"));
  doc.AddText({}, U(" "));
  doc.AddText(With([](auto& c) { c.Italic = true; }), U("slanted"));
  doc.AddText({}, U(" "));
  doc.AddText(With([](auto& c) { c.Underline = true; }), U("under"));
  doc.AddText({}, U(" "));
  doc.AddText(With([](auto& c) { c.StrikeOut = true; }), U("gone"));
  doc.AddText({}, U(" "));
  doc.AddText(With([](auto& c) { c.Color = 0xFF0000; }), U("red"));
  doc.AddText({}, U(" "));
  doc.AddText(With([&](auto& c) {
                c.Font = mono;
                c.HalfPoints = 40;
              }),
              U("big mono"));
  doc.AddText({}, Decode1252(" caf\xE9 ") + u"\u4E2D");
  TRichParaFormat bullet;
  bullet.Bullet = true;
  bullet.LeftIndent = 360;
  bullet.FirstIndent = -360;
  doc.AddParagraph(bullet);
  doc.AddText({}, U("listed"));
  TRichParaFormat right;
  right.Align = TRichAlign::Right;
  doc.AddParagraph(right);
  doc.AddText({}, u"before\tafter\u2028next line");

  TempDir dir;
  WriteFile(dir.File("doc.rtf"), WriteRtf(doc));
  std::string text = Shell("unrtf --text '" + dir.File("doc.rtf") + "' 2>/dev/null");
  for (const char* expected : {"Plain heavy slanted under gone red big mono", "listed", "before",
                               "after", "next line"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

  std::string html = Shell("unrtf --html '" + dir.File("doc.rtf") + "' 2>/dev/null");
  for (const char* expected :
       {"<center>Plain ", "<b>heavy</b>", "<i>slanted</i>", "<u>under</u>", "<s>gone</s>",
        "<font color=\"#ff0000\">red</font>", "face=\"Courier New\"",
        "font-size:20pt\">big mono", "caf&eacute;", "&#20013;", "&bull;", "<div align=\"right\">"})
    EXPECT_NE(html.find(expected), std::string::npos) << expected << "\n" << html;
}

// Every fixture of the round-trip table in one document, one after the
// other, so that LibreOffice starts once.
TRichDocument AllFixtures() {
  TRichDocument all;
  all.Fonts.clear();
  all.Paragraphs.clear();
  for (const rich_fixtures::RoundTrip& fixture : rich_fixtures::kRoundTrips) {
    TRichDocument doc = fixture.Make();
    for (const TRichParagraph& p : doc.Paragraphs) {
      all.Paragraphs.push_back(p);
      for (TRichRun& r : all.Paragraphs.back().Runs) {
        r.Format.Font = all.FontIndex(doc.FontOf(r.Format));
        // The five bytes 1252 leaves undefined are no text to LibreOffice.
        std::erase_if(r.Text, [](char16_t ch) {
          return ch == 0x81 || ch == 0x8D || ch == 0x8F || ch == 0x90 || ch == 0x9D;
        });
      }
    }
  }
  return all;
}

// Per character: its face and format (run boundaries differ between
// writers). LibreOffice holds text as Unicode and derives the charsets it
// writes from that text, so a charset is not compared; a symbol font's
// bytes come back as the same characters.
std::vector<std::pair<TRichFont, TRichCharFormat>> Attributes(const TRichDocument& doc,
                                                              const TRichParagraph& p) {
  std::vector<std::pair<TRichFont, TRichCharFormat>> out;
  for (const TRichRun& r : p.Runs) {
    TRichCharFormat f = r.Format;
    f.Font = 0;
    for (size_t i = 0; i < r.Text.size(); ++i) out.push_back({doc.FontOf(r.Format), f});
  }
  return out;
}

TEST(RtfInterop, LibreOfficeKeepsEveryAttributeOfTheSubset) {
  if (!Have("soffice")) GTEST_SKIP() << "LibreOffice (libreoffice-writer-nogui) is not installed";
  TempDir dir;
  std::filesystem::create_directories(dir.File("in"));
  std::filesystem::create_directories(dir.File("out"));
  TRichDocument doc = AllFixtures();
  WriteFile(dir.File("in/doc.rtf"), WriteRtf(doc));
  std::string log = Soffice(dir, "--convert-to rtf --outdir out in/doc.rtf");
  std::string converted = ReadFile(dir.File("out/doc.rtf"));
  ASSERT_FALSE(converted.empty()) << "LibreOffice wrote nothing:\n" << log;
  ASSERT_EQ(converted.find("\\ansicpg1252"), std::string::npos) << "not LibreOffice's own RTF";

  TRichDocument back = ReadRtf(converted);
  // LibreOffice ends its last paragraph with a mark of its own.
  while (back.Paragraphs.size() > doc.Paragraphs.size() && back.Paragraphs.back().Runs.empty())
    back.Paragraphs.pop_back();
  ASSERT_EQ(back.Paragraphs.size(), doc.Paragraphs.size()) << converted;
  for (size_t i = 0; i < doc.Paragraphs.size(); ++i) {
    const TRichParagraph& want = doc.Paragraphs[i];
    const TRichParagraph& got = back.Paragraphs[i];
    EXPECT_EQ(got.Text(), want.Text()) << "paragraph " << i;
    EXPECT_EQ(got.Format.Align, want.Format.Align) << "paragraph " << i;
    EXPECT_EQ(got.Format.LeftIndent, want.Format.LeftIndent) << "paragraph " << i;
    EXPECT_EQ(got.Format.RightIndent, want.Format.RightIndent) << "paragraph " << i;
    EXPECT_EQ(got.Format.FirstIndent, want.Format.FirstIndent) << "paragraph " << i;
    EXPECT_EQ(got.Format.Bullet, want.Format.Bullet) << "paragraph " << i;
    std::vector<TRichTab> wantTabs = want.Format.Tabs, gotTabs = got.Format.Tabs;
    // LibreOffice keeps a paragraph's tab stops sorted and once each, with
    // their kinds and leaders.
    auto byPosition = [](const TRichTab& a, const TRichTab& b) { return a.Position < b.Position; };
    auto samePosition = [](const TRichTab& a, const TRichTab& b) { return a.Position == b.Position; };
    std::stable_sort(wantTabs.begin(), wantTabs.end(), byPosition);
    wantTabs.erase(std::unique(wantTabs.begin(), wantTabs.end(), samePosition), wantTabs.end());
    EXPECT_EQ(gotTabs, wantTabs) << "paragraph " << i;
    auto a = Attributes(doc, want), b = Attributes(back, got);
    ASSERT_EQ(a.size(), b.size()) << "paragraph " << i;
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(b[k].first.Name, a[k].first.Name) << "paragraph " << i << " character " << k;
      EXPECT_TRUE(b[k].second == a[k].second) << "paragraph " << i << " character " << k;
    }
  }
}

// LibreOffice's RTF of headings, body text and lists: its list table
// decides which paragraphs are lists; a bullet list stays one, a numbered
// or lettered list keeps its labels as text, through our save as well.
TEST(RtfInterop, LibreOfficeListsKeepTheirLabelsAndItsHeadingsAreNone) {
  if (!Have("soffice")) GTEST_SKIP() << "LibreOffice (libreoffice-writer-nogui) is not installed";
  TempDir dir;
  WriteFile(dir.File("doc.html"),
            "<html><body><h1>Summary</h1><p>Body text</p><h2>Details</h2>"
            "<ul><li>first</li><li>second</li></ul><ol><li>one</li><li>two</li></ol>"
            "<ol type=\"a\"><li>alpha</li><li>beta</li></ol><p>End</p></body></html>");
  std::string log = Soffice(dir, "--infilter='HTML (StarWriter)' --convert-to rtf doc.html");
  std::string converted = ReadFile(dir.File("doc.rtf"));
  ASSERT_FALSE(converted.empty()) << "LibreOffice wrote nothing:\n" << log;
  const std::vector<std::pair<std::u16string, bool>> want = {
      {u"Summary", false}, {u"Body text", false}, {u"Details", false}, {u"first", true},
      {u"second", true},   {u"1.\tone", false},   {u"2.\ttwo", false}, {u"a.\talpha", false},
      {u"b.\tbeta", false}, {u"End", false}};
  auto listed = [](const TRichDocument& doc) {
    std::vector<std::pair<std::u16string, bool>> got;
    for (const TRichParagraph& p : doc.Paragraphs)
      if (!p.Text().empty()) got.emplace_back(p.Text(), p.Format.Bullet);
    return got;
  };
  const TRichDocument doc = ReadRtf(converted);
  EXPECT_EQ(listed(doc), want) << converted;
  // Nothing of it is lost but its page margins (the word processor prints
  // within an inch of the edges): its first page's style ("\pgdscno") and
  // the empty custom properties are no parts to ask about.
  EXPECT_EQ(doc.Lost, std::vector<std::string>{"page margins"}) << converted;
  EXPECT_EQ(listed(ReadRtf(WriteRtf(doc))), want);
}

// A table nested in a cell, as LibreOffice writes it: each cell's words
// stand a tab apart from the next cell's, no more, in what we read and in
// what LibreOffice reads of our save (the cells it writes past the row's
// last edge are none).
TEST(RtfInterop, NestedTableCellsStayApartThroughLibreOffice) {
  if (!Have("soffice")) GTEST_SKIP() << "LibreOffice (libreoffice-writer-nogui) is not installed";
  TempDir dir;
  WriteFile(dir.File("nested.rtf"),
            R"({\rtf1\ansi\deff0{\fonttbl{\f0\froman Liberation Serif;}})"
            R"(\trowd\cellx3000\cellx6000\cellx9000\pard\intbl outer A\cell )"
            R"(\pard\intbl\itap2 inner A1\nestcell\pard\intbl\itap2 inner B1\nestcell)"
            R"({\*\nesttableprops\trowd\cellx4000\cellx5000\nestrow}{\nonesttables\par})"
            R"(\pard\intbl\itap2 inner A2\nestcell\pard\intbl\itap2 inner B2\nestcell)"
            R"({\*\nesttableprops\trowd\cellx4000\cellx5000\nestrow}{\nonesttables\par})"
            R"(\pard\intbl\cell\pard\intbl outer C\cell\row\pard after\par})");
  std::string log = Soffice(dir, "--convert-to rtf --outdir out nested.rtf");
  const std::string theirs = ReadFile(dir.File("out/nested.rtf"));
  ASSERT_FALSE(theirs.empty()) << "LibreOffice wrote nothing:\n" << log;
  ASSERT_NE(theirs.find("\\nestcell"), std::string::npos) << "LibreOffice wrote no nested table";
  const TRichDocument doc = ReadRtf(theirs);
  const std::u16string text = doc.PlainText();
  EXPECT_NE(text.find(u"outer A\tinner A1\tinner B1\u2029\tinner A2\tinner B2\u2029\touter C"),
            std::u16string::npos)
      << theirs;

  // Saved by us, LibreOffice shows each cell's words apart.
  WriteFile(dir.File("ours.rtf"), WriteRtf(doc));
  log = Soffice(dir, "--convert-to 'txt:Text (encoded):UTF8' --outdir out ours.rtf");
  const std::string shown = ReadFile(dir.File("out/ours.txt"));
  ASSERT_FALSE(shown.empty()) << "LibreOffice wrote nothing:\n" << log;
  for (const char* apart : {"outer A\tinner A1\tinner B1\n", "\tinner A2\tinner B2\n", "\touter C\n"})
    EXPECT_NE(shown.find(apart), std::string::npos) << apart << "\n" << shown;
}

// Text at the default size keeps it in LibreOffice in every script: East
// Asian characters of a document that names no size it shows at 10.5
// points instead of 12.
TEST(RtfInterop, LibreOfficeShowsEastAsianTextAtTheSizeWeSaved) {
  if (!Have("soffice") || !Have("pdftotext"))
    GTEST_SKIP() << "LibreOffice (libreoffice-writer-nogui) or pdftotext is not installed";
  TempDir dir;
  TRichDocument doc;
  doc.Fonts = {{"Liberation Serif", 0}};
  doc.AddText({}, u"Latin \u4E2D\u6587");
  TRichParaFormat next;
  doc.AddParagraph(next);
  doc.AddText(With([](auto& c) { c.HalfPoints = 40; }), u"\u5927");
  WriteFile(dir.File("cjk.rtf"), WriteRtf(doc));
  const std::string log = Soffice(dir, "--convert-to pdf --outdir out cjk.rtf");
  const std::string boxes = Shell("pdftotext -bbox '" + dir.File("out/cjk.pdf") + "' - 2>&1");
  // Each of these characters is one em wide: the word's width is its size.
  auto width = [&](const std::string& word) {
    size_t end = boxes.find(">" + word + "</word>");
    size_t start = boxes.rfind("<word ", end);
    if (end == std::string::npos || start == std::string::npos) return -1.0;
    auto attribute = [&](const char* name) {
      return std::atof(boxes.c_str() + boxes.find(std::string(name) + "=\"", start) + std::strlen(name) + 2);
    };
    return attribute("xMax") - attribute("xMin");
  };
  ASSERT_GT(width("\xE4\xB8\xAD\xE6\x96\x87"), 0) << log << boxes;
  EXPECT_NEAR(width("\xE4\xB8\xAD\xE6\x96\x87"), 24, 0.5) << boxes;
  EXPECT_NEAR(width("\xE5\xA4\xA7"), 20, 0.5) << boxes;
}

}  // namespace
