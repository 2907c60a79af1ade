// One small document per attribute of the rich-text subset, shared by the
// round-trip tests of the RTF reader and writer, of the editors' document
// bridge and of the interop tests with other programs.
#ifndef QN_TESTS_CONTROLS_RICH_FIXTURES_H
#define QN_TESTS_CONTROLS_RICH_FIXTURES_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "controls/rich_document.h"
#include "controls/rtf_reader.h"

namespace rich_fixtures {

inline std::u16string U(std::string_view ascii) { return Decode1252(ascii); }

// A document of one paragraph "Hello" in Arial 12 that each case changes.
inline TRichDocument Base() {
  TRichDocument doc;
  doc.Fonts = {{"Arial", 0}};
  doc.AddText({}, U("Hello"));
  return doc;
}

struct RoundTrip {
  const char* name;
  std::function<void(TRichDocument&)> change;
  TRichDocument Make() const {
    TRichDocument doc = Base();
    change(doc);
    return doc;
  }
};

// Test names show the case's name, not its bytes.
inline void PrintTo(const RoundTrip& r, std::ostream* os) { *os << r.name; }

inline TRichCharFormat With(std::function<void(TRichCharFormat&)> f) {
  TRichCharFormat c;
  f(c);
  return c;
}

inline const std::vector<RoundTrip> kRoundTrips = {
    {"face_and_charset",
     [](TRichDocument& d) {
       int f = d.FontIndex({"Courier New", 238});
       d.AddText(With([&](TRichCharFormat& c) { c.Font = f; }), U(" mono"));
     }},
    {"size", [](TRichDocument& d) { d.AddText(With([](auto& c) { c.HalfPoints = 37; }), U(" big")); }},
    {"bold", [](TRichDocument& d) { d.AddText(With([](auto& c) { c.Bold = true; }), U(" b")); }},
    {"italic", [](TRichDocument& d) { d.AddText(With([](auto& c) { c.Italic = true; }), U(" i")); }},
    {"underline",
     [](TRichDocument& d) { d.AddText(With([](auto& c) { c.Underline = true; }), U(" u")); }},
    {"strike_out",
     [](TRichDocument& d) { d.AddText(With([](auto& c) { c.StrikeOut = true; }), U(" s")); }},
    {"colours",
     [](TRichDocument& d) {
       d.AddText(With([](auto& c) { c.Color = 0xFF0000; }), U(" red"));
       d.AddText(With([](auto& c) { c.Color = 0x000000; }), U(" black"));
       d.AddText({}, U(" auto"));
     }},
    {"plain_after_everything",
     [](TRichDocument& d) {
       d.AddText(With([](auto& c) {
                   c.Bold = c.Italic = c.Underline = c.StrikeOut = true;
                   c.HalfPoints = 40;
                   c.Color = 0x123456;
                 }),
                 U(" all"));
       d.AddText({}, U(" none"));
     }},
    // A unit and a formula: "m2" is not "m²". A raise of a point either
    // way (LibreOffice gives a larger one back a half point off).
    {"superscript_subscript_and_raise",
     [](TRichDocument& d) {
       d.AddText({}, U(" 20 m"));
       d.AddText(With([](auto& c) { c.Script = TRichScript::Super; }), U("2"));
       d.AddText({}, U(", H"));
       d.AddText(With([](auto& c) { c.Script = TRichScript::Sub; }), U("2"));
       d.AddText({}, U("O, "));
       d.AddText(With([](auto& c) { c.Raise = 2; }), U("up"));
       d.AddText(With([](auto& c) { c.Raise = -2; }), U("down"));
       d.AddText({}, U(" level"));
     }},
    {"alignments",
     [](TRichDocument& d) {
       for (TRichAlign a : {TRichAlign::Center, TRichAlign::Right, TRichAlign::Justify, TRichAlign::Left}) {
         TRichParaFormat p;
         p.Align = a;
         d.AddParagraph(p);
         d.AddText({}, U("line"));
       }
     }},
    {"indents",
     [](TRichDocument& d) {
       d.Paragraphs[0].Format.LeftIndent = 720;
       d.Paragraphs[0].Format.RightIndent = 360;
       d.Paragraphs[0].Format.FirstIndent = -360;
     }},
    {"tab_stops_in_given_order",
     [](TRichDocument& d) {
       d.Paragraphs[0].Format.Tabs = {{4000, TRichTabKind::Right, TRichTabLeader::Dot},
                                       {2000},
                                       {2000},
                                       {5000, TRichTabKind::Decimal},
                                       {6000, TRichTabKind::Center}};
       d.AddText({}, u"\tA\tB");
     }},
    {"default_tab_stops",
     [](TRichDocument& d) {
       d.DefaultTab = 1440;
       d.AddText({}, u"\tB\tC");
     }},
    {"bullets",
     [](TRichDocument& d) {
       d.Paragraphs[0].Format.Bullet = true;
       TRichParaFormat p;
       p.Bullet = true;
       p.LeftIndent = 360;
       d.AddParagraph(p);
       d.AddText({}, U("second"));
       d.AddParagraph({});
       d.AddText({}, U("after the list"));
     }},
    // A numbered list's labels are the paragraphs' own text.
    {"numbered_list_labels",
     [](TRichDocument& d) {
       TRichParaFormat p;
       p.LeftIndent = 720;
       p.FirstIndent = -360;
       d.AddParagraph(p);
       d.AddText({}, U("1.\tone"));
       d.AddParagraph(p);
       d.AddText({}, U("a)\talpha"));
       d.AddParagraph(p);
       d.AddText({}, u"\u25E6\tsecond level");
     }},
    {"paragraphs_and_line_breaks",
     [](TRichDocument& d) {
       d.AddText({}, u"\u2028next line");
       d.AddParagraph({});
       d.AddParagraph({});
       d.AddText({}, U("third"));
       d.AddParagraph({});
     }},
    {"special_characters",
     [](TRichDocument& d) { d.AddText({}, u"\\ { } \u00A0nb\u00ADsoft\u2011hard"); }},
    {"characters_of_1252",
     [](TRichDocument& d) { d.AddText({}, Decode1252("\x80 caf\xE9 \x93q\x94 \xFF\x81")); }},
    {"unicode_beyond_1252",
     [](TRichDocument& d) { d.AddText({}, u"\u4E2D\u6587 \u0416 \U0001F600"); }},
    {"symbol_font_keeps_its_bytes",
     [](TRichDocument& d) {
       int f = d.FontIndex({"Symbol", kSymbolCharset});
       d.AddText(With([&](auto& c) { c.Font = f; }), u"\uF061\uF0B7\uF07B");
     }},
    // A table row read in a symbol font: the cells' text and the tab
    // between them, nothing more, written and read back as they are.
    {"symbol_font_table_row",
     [](TRichDocument& d) {
       d = ReadRtf(R"({\rtf1\ansi\deff0{\fonttbl{\f0\fcharset2 Symbol;}})"
                   R"(\trowd\cellx2000\cellx4000\pard\intbl a\cell b\cell\row})");
     }},
    {"empty_document", [](TRichDocument& d) { d.Paragraphs[0].Runs.clear(); }},
    {"letter_paper",
     [](TRichDocument& d) {
       d.PaperWidth = 12240;
       d.PaperHeight = 15840;
     }},
};


}  // namespace rich_fixtures

#endif  // QN_TESTS_CONTROLS_RICH_FIXTURES_H
