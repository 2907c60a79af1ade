// The RTF reader and writer: every attribute of the document subset makes
// the round trip, foreign RTF reads to the expected text, and bad input
// reads to a document without crashing or hanging.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "controls/rich_document.h"
#include "controls/rtf_reader.h"
#include "controls/rtf_writer.h"
#include "rich_fixtures.h"

namespace {

using rich_fixtures::RoundTrip;
using rich_fixtures::U;
using rich_fixtures::kRoundTrips;

class RtfRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RtfRoundTrip, ReadWriteReadGivesTheSameDocument) {
  TRichDocument doc = GetParam().Make();
  std::string rtf = WriteRtf(doc);
  TRichDocument back = ReadRtf(rtf);
  EXPECT_TRUE(back.SameAs(doc)) << rtf << "\n--- read back as ---\n" << WriteRtf(back);
  EXPECT_EQ(WriteRtf(back), rtf) << "the writer is not stable";
  EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1252\\deff0", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Subset, RtfRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// Foreign RTF, as other programs write it, reads to the expected text.
struct Foreign {
  const char* name;
  const char* rtf;
  const char16_t* text;  // paragraphs separated by U+2029
};

class RtfForeign : public ::testing::TestWithParam<Foreign> {};

TEST_P(RtfForeign, ReadsToTheExpectedText) {
  EXPECT_EQ(ReadRtf(GetParam().rtf).PlainText(), std::u16string(GetParam().text));
}

const Foreign kForeign[] = {
    {"unicode_with_fallbacks",
     R"({\rtf1\ansi{\fonttbl\f0 Arial;}\f0 a\u8364?b\uc2\u20013\'3f\'3fc{\uc0\u1046}d})",
     u"a\u20ACb\u4E2Dc\u0416d"},
    {"negative_unicode", R"({\rtf1 \u-3913?x})", u"\uF0B7x"},
    {"ignorable_destinations",
     R"({\rtf1{\*\generator Foo 1.0;}{\*\unknown {nested} text}A{\*\bkmkstart x}B})", u"AB"},
    {"pictures_and_objects",
     R"({\rtf1 A{\pict\pngblip 89504e47{\*\blipuid 00}0d0a}B{\object\objemb{\*\objdata 0102}{\result C}}D})",
     u"ABD"},
    {"binary_data_with_braces", "{\\rtf1 A{\\pict\\bin4 }}{{B}C}", u"AC"},
    {"info_headers_footers",
     R"({\rtf1{\info{\title T}{\author W}}{\header H}{\footerl F}X\par Y})", u"X\u2029Y"},
    {"fields_keep_their_result",
     R"({\rtf1 See {\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt {\ul here}}} now.})",
     u"See here now."},
    {"ls_lists_become_bullets_without_listtext",
     R"({\rtf1{\*\listtable{\list{\listlevel{\leveltext\'01\u-3913 ?;}}}}{\listtext\pard\plain \'b7\tab}\ls1\ilvl0 one\par})",
     u"one\u2029"},
    // A list's label that is no plain bullet stays as the paragraph's
    // first text: numbers and letters a reader refers to, and a level's
    // own mark.
    {"wordpad_numbers_and_letters_stay",
     R"({\rtf1{\fonttbl{\f0 Arial;}}\pard{\pntext\f0 1.\tab}{\*\pn\pnlvlbody\pnf0\pnindent0\pnstart1\pndec{\pntxta.}})"
     R"(\fi-360\li720 one\par{\pntext\f0 2.\tab}{\*\pn\pnlvlbody\pnf0\pnindent0\pnstart1\pndec{\pntxta.}}two\par)"
     R"(\pard{\pntext\f0 a)\tab}{\*\pn\pnlvlbody\pnlcltr{\pntxta)}}alpha})",
     u"1.\tone\u2029" u"2.\ttwo\u2029" u"a)\talpha"},
    {"libreoffice_list_labels_stay",
     R"({\rtf1{\fonttbl{\f0 Liberation Serif;}{\f1\fcharset2 OpenSymbol;}})"
     R"(\pard{\listtext\pard\plain  1.\tab}\ilvl0\ls1\li709\fi-283 one\par)"
     R"(\pard{\listtext\pard\plain \f1 \u9702\'3f\tab}\ilvl1\ls1\li1418\fi-283 inner\par)"
     R"(\pard{\listtext\pard\plain \f1 \u8226\'95\tab}\ilvl0\ls2 dot\par)"
     R"(\pard\ls2 no label {\listtext 9.\tab}in the text})",
     u"1.\tone\u2029\u25E6\tinner\u2029" u"dot\u2029no label in the text"},
    // Without label groups a list paragraph shows what its list gives:
    // numbers by level, restarting below a higher level, from a level's
    // first number, in its format, followed by its tab or blank; a list
    // with a label counts on. The empty paragraph after the last mark is
    // no item.
    {"list_numbers_without_labels_come_from_the_list",
     R"({\rtf1{\*\listtable{\list{\listlevel\levelnfc0{\leveltext\'02\'00.;}{\levelnumbers\'01;}})"
     R"({\listlevel\levelnfc4\levelstartat1{\leveltext\'04\'00.\'01);}{\levelnumbers\'01\'03;}}\listid7})"
     R"({\list{\listlevel\levelnfc1\levelstartat4\levelfollow1{\leveltext\'02\'00.;}}\listid8})"
     R"({\list{\listlevel\levelnfc22{\leveltext\'02\u8470?\'00;}}\listid9}})"
     R"({\*\listoverridetable{\listoverride\listid7\ls1}{\listoverride\listid8\ls2}{\listoverride\listid9\ls3}})"
     R"(\pard\ls1 one\par\pard\ls1 two\par\pard\ls1\ilvl1 sub\par\pard\ls1\ilvl1 sub\par)"
     R"(\pard{\listtext 3.\tab}\ls1 three\par\pard\ls1 four\par\pard\ls1\ilvl1 again\par)"
     R"(\pard\ls2 roman\par\pard\ls2 next\par\pard\ls3 zero\par\pard\ls1 five\par})",
     u"1.\tone\u2029" u"2.\ttwo\u2029" u"2.a)\tsub\u2029" u"2.b)\tsub\u2029" u"3.\tthree\u2029"
     u"4.\tfour\u2029" u"4.a)\tagain\u2029" u"IV. roman\u2029" u"V. next\u2029" u"\u211601\tzero\u2029"
     u"5.\tfive\u2029"},
    {"wordpad_numbers_without_labels_count_on",
     R"({\rtf1\pard{\*\pn\pnlvlbody\pndec\pnstart3{\pntxta .}}\fi-360\li360 c\par d\par)"
     R"({\*\pn\pnlvlcont}more\par{\*\pn\pnlvlbody\pndec\pnstart3{\pntxta .}}e\par\pard plain\par)"
     R"(\pard{\*\pn\pnlvlbody\pnlcrm{\pntxtb (}{\pntxta )}}i\par ii\par)"
     R"(\pard{\*\pn\pnlvlbody\pnucltr\pnstart27{\pntxta .}}aa})",
     u"3.\tc\u2029" u"4.\td\u2029" u"more\u2029" u"5.\te\u2029" u"plain\u2029" u"(i)\ti\u2029" u"(ii)\tii\u2029"
     u"AA.\taa"},
    {"table_rows_are_paragraphs_of_tab_separated_cells",
     R"({\rtf1\trowd\cellx1000\cellx2000\pard\intbl a\cell {\b b}\cell\row\trowd\cellx1000\pard\intbl c\tab\cell\row after})",
     u"a\tb\u2029c\t\u2029after"},
    // A table in the middle cell, as LibreOffice writes it: its rows are
    // lines (paragraphs) of their own, its cells apart by tabs, each later
    // line starting in the cell's column (as does the next cell after
    // them, one tab past the empty rest of its cell); the text for readers
    // without nested tables is not read as well.
    {"nested_table_rows_are_lines_of_tab_separated_cells",
     R"({\rtf1\trowd\cellx3000\cellx6000\cellx9000\pard\intbl outer A\cell )"
     R"(\pard\intbl\itap2 inner A1\nestcell\pard\intbl\itap2 {\b inner B1}\nestcell)"
     R"({\*\nesttableprops\trowd\cellx1000\cellx2000\nestrow}{\nonesttables\par})"
     R"(\pard\intbl\itap2 inner A2\nestcell\pard\intbl\itap2 inner B2\nestcell)"
     R"({\*\nesttableprops\trowd\cellx1000\cellx2000\nestrow}{\nonesttables\par})"
     R"(\pard\intbl\cell\pard\intbl outer C\cell\row after})",
     u"outer A\tinner A1\tinner B1\u2029\tinner A2\tinner B2\u2029\touter C\u2029after"},
    {"nested_table_as_the_last_cell_with_a_row_mark_outside",
     R"({\rtf1\trowd\cellx3000\cellx6000\pard\intbl a\cell\pard\intbl\itap2 b\nestcell c\nestcell\nestrow)"
     R"(\pard\intbl\cell\row z})",
     u"a\tb\tc\u2029\u2029z"},
    // Hidden text is not read: it would show, and be saved, as ordinary
    // text (the reader names it as lost).
    // Cells keep their text as the document has it, a tab between each
    // and the next: the tab alone keeps an overlong cell's words from the
    // next cell's (in the layout), whatever the text.
    {"cells_keep_their_text_overlong",
     R"({\rtf1\trowd\cellx1000\cellx2000\cellx3000\pard\intbl ababababab\cell x \cell z\cell\row)"
     R"(\trowd\cellx1000\cellx2000\pard\intbl\cell y\cell\row})",
     u"ababababab\tx \tz\u2029\ty\u2029"},
    {"cells_keep_their_text_short",
     R"({\rtf1\trowd\cellx2000\cellx4000\cellx6000\pard\intbl Name\cell Age\cell City\cell\row\pard after})",
     u"Name\tAge\tCity\u2029after"},
    {"cells_keep_their_text_long_words",
     R"({\rtf1\trowd\cellx1000\cellx2000\pard\intbl Donaudampfschifffahrtsgesellschaft\cell )"
     R"(Rechtsschutzversicherungsgesellschaften\cell\row\pard after})",
     u"Donaudampfschifffahrtsgesellschaft\tRechtsschutzversicherungsgesellschaften\u2029after"},
    {"cells_keep_their_text_urls",
     R"({\rtf1\trowd\cellx1500\cellx3000\pard\intbl https://example.com/a/long/path?q=1\cell )"
     R"(http://x.test/\cell\row\pard after})",
     u"https://example.com/a/long/path?q=1\thttp://x.test/\u2029after"},
    {"cells_keep_their_text_right_aligned_numbers",
     R"({\rtf1\trowd\cellx1000\cellx2000\cellx3000\pard\intbl\qr 1,234.50\cell 99.00\cell )"
     R"(12,345,678.90\cell\row\pard after})",
     u"\t1,234.50\t99.00\t12,345,678.90\u2029after"},
    {"cells_keep_their_text_cyrillic",
     R"({\rtf1{\fonttbl{\f0\fcharset204 Arial;}}\trowd\cellx1000\cellx2000\pard\intbl\f0 )"
     R"(\'cf\'f0\'e8\'e2\'e5\'f2\cell\'cc\'e8\'f0\cell\row\pard after})",
     u"\u041F\u0440\u0438\u0432\u0435\u0442\t\u041C\u0438\u0440\u2029after"},
    {"cells_keep_their_text_greek",
     R"({\rtf1{\fonttbl{\f0\fcharset161 Arial;}}\trowd\cellx1000\cellx2000\pard\intbl\f0 )"
     R"(\'e1\'e2\'e3\cell\'c1\'c2\cell\row\pard after})",
     u"\u03B1\u03B2\u03B3\t\u0391\u0392\u2029after"},
    {"cells_keep_their_text_cjk",
     R"({\rtf1{\fonttbl{\f0\fcharset134 SimSun;}}\trowd\cellx1000\cellx2000\pard\intbl\f0 )"
     R"(\'d6\'d0\'ce\'c4\cell\'d6\'d0\cell\row\pard after})",
     u"\u4E2D\u6587\t\u4E2D\u2029after"},
    {"cells_keep_their_text_unicode_escapes",
     R"({\rtf1\trowd\cellx1000\cellx2000\pard\intbl \u8364?\u8211?x\cell\u1046?\cell\row\pard after})",
     u"\u20AC\u2013x\t\u0416\u2029after"},
    {"cells_keep_their_text_empty_cells",
     R"({\rtf1\trowd\cellx1000\cellx2000\cellx3000\cellx4000\pard\intbl a\cell\cell\cell d\cell\row)"
     R"(\trowd\cellx1000\cellx2000\pard\intbl\cell\cell\row\pard after})",
     u"a\t\t\td\u2029\t\u2029after"},
    // Column and page breaks end their paragraph: the words on either side
    // stay apart.
    {"column_breaks_end_the_paragraph",
     R"({\rtf1\column\pard One\column Two\par\sectd\cols2 here.\par \column Second\page Third})",
     u"One\u2029Two\u2029here.\u2029Second\u2029Third"},
    {"hidden_text_is_not_read", R"({\rtf1 A{\v secret}B\v C\v0 D\v E\plain F})", u"ABDF"},
    {"section_break_after_a_paragraph_mark_adds_none",
     R"({\rtf1 A\par \sect\sectd B\sect C\par\par \sect D})", u"A\u2029" u"B\u2029" u"C\u2029\u2029" u"D"},
    {"control_symbols", R"({\rtf1 a\~b\-c\_d\{\}\\e\tab f\line g})",
     u"a\u00A0b\u00ADc\u2011d{}\\e\tf\u2028g"},
    {"symbol_font_bytes", R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset2 Symbol;}}\f1 a\'b7\f0 a\'b7})",
     u"\uF061\uF0B7a\u00B7"},
    {"word_style_escapes", R"({\rtf1 \ldblquote x\rdblquote \emdash\endash\bullet})",
     u"\u201Cx\u201D\u2014\u2013\u2022"},
    {"not_rtf_is_plain_text", "line one\r\nline two\nthree\r{\\rtf", u"line one\u2029line two\u2029three\u2029{\\rtf"},
    {"text_after_the_document_is_ignored", R"({\rtf1 in}out)", u"in"},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, RtfForeign, ::testing::ValuesIn(kForeign),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtfReader, ListsAndOldStyleBulletsMarkTheirParagraphs) {
  TRichDocument doc = ReadRtf(
      R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset2 Symbol;}})"
      R"(\pard{\pntext\f1\'B7\tab}{\*\pn\pnlvlblt\pnf1\pnindent0{\pntxtb\'B7}}\fi-360\li360 a\par)"
      R"(\pard b\par\pard\ls1 c})");
  ASSERT_EQ(doc.Paragraphs.size(), 3u);
  EXPECT_TRUE(doc.Paragraphs[0].Format.Bullet);
  EXPECT_EQ(doc.Paragraphs[0].Format.LeftIndent, 360);
  EXPECT_EQ(doc.Paragraphs[0].Format.FirstIndent, -360);
  EXPECT_FALSE(doc.Paragraphs[1].Format.Bullet);
  EXPECT_TRUE(doc.Paragraphs[2].Format.Bullet);

  // A numbered paragraph whose number the list gives is no bullet; a
  // bullet level stays a bullet, and so does a level whose text holds
  // bytes of a code page.
  doc = ReadRtf(
      R"({\rtf1{\*\listtable{\list{\listlevel\levelnfc0{\leveltext\'02\'00.;}})"
      R"({\listlevel\levelnfc23{\leveltext\'01\u8226 ?;}}{\listlevel\levelnfc0{\leveltext\'02\'02\'b0;}}\listid1}})"
      R"({\*\listoverridetable{\listoverride\listid1\ls1}})"
      R"(\pard\ls1 n\par\pard\ls1\ilvl1 b\par\pard\ls1\ilvl2 c\par)"
      R"(\pard{\*\pn\pnlvlbody\pndec{\pntxta .}}p\par{\*\pn\pnlvlcont}q})");
  ASSERT_EQ(doc.Paragraphs.size(), 5u);
  EXPECT_EQ(doc.PlainText(), u"1.\tn\u2029" u"b\u2029" u"c\u2029" u"1.\tp\u2029" u"q");
  EXPECT_FALSE(doc.Paragraphs[0].Format.Bullet);
  EXPECT_TRUE(doc.Paragraphs[1].Format.Bullet);
  EXPECT_TRUE(doc.Paragraphs[2].Format.Bullet);
  EXPECT_FALSE(doc.Paragraphs[3].Format.Bullet);
  EXPECT_FALSE(doc.Paragraphs[4].Format.Bullet);
}

// What a save would drop is named, each kind once, in the order found;
// what goes without loss (the writer's bookkeeping, styles, page styles,
// second copies, list labels) is not.
struct LostCase {
  const char* name;
  const char* rtf;
  std::vector<std::string> lost;
};

class RtfLost : public ::testing::TestWithParam<LostCase> {};

TEST_P(RtfLost, NamesWhatItDoesNotKeep) {
  TRichDocument doc = ReadRtf(GetParam().rtf);
  EXPECT_EQ(doc.Lost, GetParam().lost);
}

const LostCase kLost[] = {
    {"bookkeeping_is_no_loss",
     R"({\rtf1{\fonttbl{\f0 Arial{\*\panose 02}{\*\falt Helvetica};}}{\stylesheet{\s1 Normal;}{\*\cs2 Link;}})"
     R"({\*\generator W 1;}{\info{\author A}{\operator B}{\creatim\yr2000}}{\*\userprops})"
     R"({\*\pgdsctbl{\pgdsc0{\header H}Default;}}{\*\rsidtbl\rsid1}{\*\listtable{\list{\listlevel{\leveltext\'01\'95;}}\listid1}})"
     R"(\pard{\listtext\pard\plain \'95\tab}\ls1 {\*\bkmkstart _GoBack}a{\*\bkmkend _GoBack}\par})",
     {}},
    // LibreOffice's page style of the first page, shown text after "\v0",
    // a section that starts on the same page and a section break at the
    // end lose nothing.
    {"first_page_style_continuous_sections_are_no_loss",
     R"({\rtf1{\*\pgdscno1}\sectd A\v0 B\par\sect\sectd\sbknone C\sect\sbkcol D\par\sect})", {}},
    {"hidden_text", R"({\rtf1 A{\v secret}B\v C\plain D})", {"hidden text"}},
    {"tracked_changes", R"({\rtf1 A{\deleted gone}{\revised new}B})",
     {"tracked changes (their text stays as ordinary text)"}},
    {"custom_document_properties",
     R"({\rtf1{\*\userprops{\propname Client}\proptype30{\staticval ACME}}X})",
     {"custom document properties"}},
    {"section_break_to_a_new_page", R"({\rtf1 A\par\sect\sectd B})", {"page breaks"}},
    {"page_break", R"({\rtf1 A\page B})", {"page breaks"}},
    {"column_break", R"({\rtf1 One\column Two})", {"column breaks"}},
    {"columns_and_their_breaks", R"({\rtf1\sectd\cols2 First here.\column Second\par})",
     {"columns", "column breaks"}},
    // One column, and a section of more columns that holds no text, lose
    // nothing.
    {"one_column_and_empty_sections_are_no_loss",
     R"({\rtf1\sectd\cols1 A\par\sect\sectd\sbknone\cols3\sect\sectd\sbknone B})", {}},
    // The word processor prints within margins of an inch: other margins,
    // of the document or of a section, are named, as is a section's own
    // paper; the document's own paper, and a section's that is the same,
    // are kept.
    {"page_margins", R"({\rtf1\paperw11906\paperh16838\margl567\margr567\margt567\margb567 X})",
     {"page margins"}},
    {"margins_of_an_inch_are_no_loss",
     R"({\rtf1\paperw11906\paperh16838\margl1440\margr1440\margt1440\margb1440 )"
     R"(\sectd\sbknone\pgwsxn11906\pghsxn16838\marglsxn1440\margrsxn1440 X})",
     {}},
    {"section_margins", R"({\rtf1 A\par\sect\sectd\sbknone\margl3000 B})", {"page margins"}},
    {"gutter", R"({\rtf1\gutter0 A\sect\sectd\sbknone\guttersxn360 B})", {"page margins"}},
    {"section_margins_named_with_sxn", R"({\rtf1 A\sect\sectd\sbknone\marglsxn3000\margbsxn720 B})",
     {"page margins"}},
    // A document that names no paper is on RTF's own (Letter): a section
    // on it loses nothing, a section on another paper is named.
    {"letter_section_in_a_document_naming_no_paper",
     R"({\rtf1 A\sect\sectd\sbknone\pgwsxn12240\pghsxn15840 B})", {}},
    {"a4_section_in_a_document_naming_no_paper",
     R"({\rtf1 A\sect\sectd\sbknone\pgwsxn11906\pghsxn16838 B})", {"page sizes of sections"}},
    {"section_on_other_paper",
     R"({\rtf1\paperw11906\paperh16838 A\sect\sectd\sbknone\lndscpsxn\pgwsxn16838\pghsxn11906 B})",
     {"page sizes of sections"}},
    {"footnotes_and_endnotes",
     R"({\rtf1 A{\super\chftn}{\*\footnote\pard{\super\chftn} note}B{\super\chftn}{\footnote\ftnalt\pard end}C})",
     {"footnotes", "endnotes"}},
    {"headers_and_footers", R"({\rtf1{\header H}{\footerl F}{\headerf G}X})", {"headers", "footers"}},
    {"pictures_once",
     R"({\rtf1 A{\*\shppict{\pict\pngblip 00}}{\nonshppict{\pict\wmetafile8 00}}{\pict\dibitmap 00}B})",
     {"pictures"}},
    {"link_targets_and_fields",
     R"({\rtf1 {\field{\*\fldinst {\b HYPERLINK "http://x"}}{\fldrslt here}} )"
     R"({\field{\*\fldinst PAGE }{\fldrslt 1}}})",
     {"link targets", "fields (their text stays as it was last shown)"}},
    {"bookmarks_comments_index",
     R"({\rtf1 {\*\bkmkstart x}A{\*\bkmkend x}{\*\atnid J}{\*\annotation c}{\xe{\v e}}})",
     {"bookmarks", "comments", "index and contents entries"}},
    {"document_properties",
     R"({\rtf1{\info{\title T}{\author W}{\*\company C}{\creatim\yr2000}}X})",
     {"document properties (title, subject, keywords)"}},
    {"objects_and_drawings",
     R"({\rtf1 {\object\objemb{\*\objdata 01}{\result R}}{\shp{\*\shpinst{\sp{\sn a}}}}X})",
     {"objects", "drawings"}},
    {"unknown_optional_groups", R"({\rtf1 {\*\somethingnew x}X})",
     {"parts of kinds this word processor does not know"}},
    {"endnote_that_never_closes", R"({\rtf1 X{\footnote\ftnalt a{\b b)", {"endnotes"}},
    {"field_that_never_closes", R"({\rtf1 X{\field{\*\fldinst HYPERLINK x)", {"link targets"}},
};

INSTANTIATE_TEST_SUITE_P(Parts, RtfLost, ::testing::ValuesIn(kLost),
                         [](const auto& info) { return std::string(info.param.name); });

// Escaped and raw bytes are read in the code page of the font they are in,
// else in the document's "\ansicpg"; the symbol font keeps its bytes.
struct CodePageCase {
  const char* name;
  const char* rtf;
  const char16_t* text;
};

const CodePageCase kCodePages[] = {
    {"ansicpg_for_a_font_without_charset",
     R"({\rtf1\ansi\ansicpg1251{\fonttbl{\f0\fnil Arial;}}\f0 \'cc\'ee\'f1\'ea\'e2\'e0})", u"Москва"},
    {"default_charset_is_the_ansicpg",
     R"({\rtf1\ansi\ansicpg1251{\fonttbl{\f0\fnil\fcharset1 Arial;}}\f0 \'cc})", u"М"},
    {"cyrillic_font", R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fcharset204 Arial;}}\f0 \'cc\'ee})", u"Мо"},
    {"greek_font", R"({\rtf1\ansi{\fonttbl{\f0\fcharset161 Arial;}}\f0 \'e1\'e2\'e3})", u"αβγ"},
    {"central_european_font", R"({\rtf1\ansi{\fonttbl{\f0\fcharset238 Arial;}}\f0 Zg\'b3oszenie})",
     u"Zgłoszenie"},
    {"raw_bytes_too", "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset161 Arial;}}\\f0 \xe1\xe2}", u"αβ"},
    {"ansi_font_in_a_cyrillic_document",
     R"({\rtf1\ansi\ansicpg1251{\fonttbl{\f0\fcharset0 Arial;}{\f1 Arial;}}\f0 caf\'e9 \f1\'e9})",
     u"café й"},
    {"double_byte_characters", R"({\rtf1\ansi{\fonttbl{\f0\fcharset128 MS Mincho;}}\f0 \'93\'fa\'96\'7b})",
     u"日本"},
    {"unicode_with_a_code_page_fallback",
     R"({\rtf1\ansi{\fonttbl{\f0\fcharset204 Arial;}}\f0\uc1\u1052\'cc\u1086\'ee})", u"Мо"},
    {"undefined_byte_is_a_replacement", R"({\rtf1\ansi{\fonttbl{\f0\fcharset204 Arial;}}\f0 a\'98b})",
     u"a\uFFFDb"},
    {"symbol_font_keeps_its_bytes",
     R"({\rtf1\ansi\ansicpg1251{\fonttbl{\f0\fcharset2 Symbol;}}\f0 \'b7\'e1})", u"\uF0B7\uF0E1"},
    // A symbol font's "\uN" names the byte its fallback gives: N is the
    // byte (as LibreOffice writes a document it read) or U+F000 + byte (as
    // it writes its own); other characters stay characters.
    {"symbol_font_unicode_is_its_byte",
     R"({\rtf1\ansi\deff0{\fonttbl{\f0\froman Times New Roman;}{\f1\froman\fcharset2 Symbol;}})"
     R"(\f1 \u183\'b7\u174\'ae\u179\'b3\u165\'a5\par})",
     u"\uF0B7\uF0AE\uF0B3\uF0A5\u2029"},
    {"symbol_font_private_unicode_is_its_byte",
     R"({\rtf1\ansi{\fonttbl{\f0\fcharset2 Symbol;}}\f0 \u61623\'3f\u-3922?\uc0\u97 b})",
     u"\uF0B7\uF0AE\uF061\uF062"},
    // Its byte 9 too, written "\'09" or "\u9": a tab byte as it stands is a tab.
    {"symbol_font_byte_nine_is_its_byte",
     "{\\rtf1{\\fonttbl{\\f0\\fcharset2 Symbol;}}\\f0 \\'09\\u9 ?a\tb}", u"\uF009\uF009\uF061\t\uF062"},
    {"symbol_font_other_unicode_stays",
     R"({\rtf1\ansi{\fonttbl{\f0\fcharset2 Symbol;}{\f1 Arial;}}\f0 \u8804?\f1\u183?})",
     u"\u2264\u00B7"},
    {"unknown_ansicpg_keeps_1252", R"({\rtf1\ansi\ansicpg99999{\fonttbl{\f0 Arial;}}\f0 \'e9})", u"é"},
};

class RtfCodePages : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(RtfCodePages, ReadInTheFontsCodePageAndWrittenSoThatTheyReadBack) {
  TRichDocument doc = ReadRtf(GetParam().rtf);
  EXPECT_EQ(doc.PlainText(), std::u16string(GetParam().text));
  // The text the 1252 model cannot hold is written so that it reads back.
  std::string rtf = WriteRtf(doc);
  TRichDocument back = ReadRtf(rtf);
  EXPECT_EQ(back.PlainText(), doc.PlainText()) << rtf;
  EXPECT_TRUE(back.SameAs(doc)) << rtf;
}

// The font table may be changed directly: FontIndex still answers the
// place that holds the font, and adds a font only when none does.
TEST(RichDocument, FontIndexFollowsTheTableHoweverItChanges) {
  TRichDocument doc;
  EXPECT_EQ(doc.FontIndex({"Times New Roman", 0}), 0);
  EXPECT_EQ(doc.FontIndex({"Arial", 0}), 1);
  EXPECT_EQ(doc.FontIndex({"Arial", 204}), 2) << "the charset tells fonts apart";
  doc.Fonts.push_back({"Courier New", 0});
  EXPECT_EQ(doc.FontIndex({"Courier New", 0}), 3);
  doc.Fonts[1] = {"Symbol", kSymbolCharset};
  EXPECT_EQ(doc.FontIndex({"Arial", 0}), 4) << "replaced, so added again";
  EXPECT_EQ(doc.FontIndex({"Arial", 204}), 2);
  doc.Fonts = {{"Arial", 204}};
  EXPECT_EQ(doc.FontIndex({"Arial", 204}), 0);
  EXPECT_EQ(doc.FontIndex({"Courier New", 0}), 1);
  doc.Fonts.clear();
  EXPECT_EQ(doc.FontIndex({"Arial", 204}), 0);
  EXPECT_EQ(doc.Fonts.size(), 1u);
  TRichDocument copy = doc;
  EXPECT_EQ(copy.FontIndex({"Arial", 204}), 0);
  EXPECT_EQ(copy.FontIndex({"Arial", 0}), 1);
}

// What LibreOffice reads as the symbol font's bytes is written back as
// those bytes; a character of another byte would show another sign.
TEST(RtfWriter, SymbolFontTextIsWrittenAsTheBytesItWasReadAs) {
  const std::string rtf = WriteRtf(ReadRtf(
      R"({\rtf1\ansi{\fonttbl{\f0 Times New Roman;}{\f1\fcharset2 Symbol;}}\f1 \u183\'b7\u174\'ae\u179\'b3\u165\'a5})"));
  EXPECT_NE(rtf.find(R"(\'b7\'ae\'b3\'a5)"), std::string::npos) << rtf;
  EXPECT_EQ(rtf.find("\\u1"), std::string::npos) << rtf;
}

INSTANTIATE_TEST_SUITE_P(Fonts, RtfCodePages, ::testing::ValuesIn(kCodePages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtfWriter, AFontOfAnotherCodePageKeepsItsCharsetAndFallbacks) {
  TRichDocument doc = ReadRtf(R"({\rtf1\ansi\ansicpg1251{\fonttbl{\f0 Arial;}}\f0 \'cc\'ee caf)"
                              R"(\u233?})");
  std::string rtf = WriteRtf(doc);
  // Readers of Unicode take \uN, others the byte of the font's code page;
  // a character that code page lacks falls back to '?'.
  EXPECT_NE(rtf.find("\\fcharset204 Arial;"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\u1052\\'cc\\u1086\\'ee"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("caf\\u233?"), std::string::npos) << rtf;
}

// The distance of default tab stops: read, half an inch where none is
// named, and written on every save.
TEST(RtfReader, DefaultTabStopsKeepTheirDistance) {
  struct Case {
    const char* rtf;
    int twips;
  };
  for (const Case& c : {Case{R"({\rtf1\ansi\deftab1440 a})", 1440}, Case{R"({\rtf1\ansi a})", 720},
                        Case{R"({\rtf1\deftab709 a})", 709}, Case{R"({\rtf1\deftab0 a})", 15},
                        Case{R"({\rtf1\deftab-5 a})", 15}, Case{R"({\rtf1\deftab99999999 a})", 31680}}) {
    TRichDocument doc = ReadRtf(c.rtf);
    EXPECT_EQ(doc.DefaultTab, c.twips) << c.rtf;
    const std::string rtf = WriteRtf(doc);
    EXPECT_NE(rtf.find("\\deftab" + std::to_string(c.twips) + "{"), std::string::npos) << rtf;
    EXPECT_EQ(ReadRtf(rtf).DefaultTab, c.twips) << rtf;
  }
}

// Every run's size is known to the reader: the first run names it even
// where it is the default (LibreOffice gives East Asian text without one
// a size of its own), and later runs where it changes.
TEST(RtfWriter, TheFirstRunNamesItsSize) {
  TRichDocument doc = rich_fixtures::Base();
  doc.AddParagraph({});
  doc.AddText(rich_fixtures::With([](auto& c) { c.HalfPoints = 30; }), u"\u4E2D");
  doc.AddText({}, u"\u6587");
  const std::string rtf = WriteRtf(doc);
  EXPECT_NE(rtf.find("\\f0\\fs24 Hello\\par"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\fs30\\u20013?\\fs24\\u25991?"), std::string::npos) << rtf;
}

TEST(RtfReader, EveryUnderlineKindIsUnderline) {
  const char* const kKinds[] = {"ul",      "uld",     "uldash",     "uldashd",    "uldashdd",
                                "uldb",    "ulhair",  "ulhwave",    "ulldash",    "ulth",
                                "ulthd",   "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash",
                                "ululdbwave", "ulw",  "ulwave"};
  for (const char* kind : kKinds) {
    TRichDocument doc = ReadRtf(std::string("{\\rtf1 a\\") + kind + " b\\ulnone c\\" + kind +
                                "0 d\\ulc1 e}");
    const auto& runs = doc.Paragraphs[0].Runs;
    ASSERT_EQ(runs.size(), 3u) << kind;
    EXPECT_FALSE(runs[0].Format.Underline) << kind;
    EXPECT_EQ(runs[1].Text, u"b") << kind;
    EXPECT_TRUE(runs[1].Format.Underline) << kind;
    // "\ulc" is the underline's colour, not an underline.
    EXPECT_EQ(runs[2].Text, u"cde") << kind;
    EXPECT_FALSE(runs[2].Format.Underline) << kind;
  }
}

TEST(RtfReader, TabStopsKeepTheirKindsAndLeaders) {
  TRichDocument doc =
      ReadRtf(R"({\rtf1\pard\tqc\tx1000\tqr\tldot\tx2000\tqdec\tx3000\tlhyph\tx4000\tb5000\tx6000 a})");
  const std::vector<TRichTab> want = {{1000, TRichTabKind::Center},
                                      {2000, TRichTabKind::Right, TRichTabLeader::Dot},
                                      {3000, TRichTabKind::Decimal},
                                      {4000, TRichTabKind::Left, TRichTabLeader::Hyphen},
                                      {5000},
                                      {6000}};
  EXPECT_EQ(doc.Paragraphs[0].Format.Tabs, want);
  const std::string rtf = WriteRtf(doc);
  EXPECT_NE(rtf.find("\\tqc\\tx1000\\tqr\\tldot\\tx2000\\tqdec\\tx3000\\tlhyph\\tx4000\\tx5000\\tx6000"),
            std::string::npos)
      << rtf;
}

// LibreOffice puts headings into an outline list whose levels have no
// number format and no text: such paragraphs are no bullets.
// A table row's paragraph has a stop where each cell after the first
// starts (its left neighbour's right edge and the padding), and one where
// the first starts right of the margin, so that every cell starts in its
// column however short the text before it.
TEST(RtfReader, TableCellsStartAtStopsOfTheirColumns) {
  TRichDocument doc = ReadRtf(
      R"({\rtf1\trowd\trgaph108\trpaddl50\trpaddfl3\cellx3000\cellx6000\cellx9000\pard\intbl\tx500 a\cell b\cell c\cell\row)"
      R"(\trowd\cellx2000\cellx1000\cellx4000\pard\intbl d\cell e\cell f\cell)"
      R"(\trowd\cellx2000\cellx1000\cellx4000\row)"
      R"(\trowd\trleft360\cellx3000\cellx6000\pard\intbl g\cell h\cell\row)"
      R"(\trowd\trgaph108\trleft-108\cellx3000\cellx6000\pard\intbl i\cell j\cell\row\pard after})");
  ASSERT_EQ(doc.Paragraphs.size(), 5u);
  EXPECT_EQ(doc.Paragraphs[0].Text(), u"a\tb\tc");
  // (A stop of a cell's own that no tab of it goes to is none.)
  EXPECT_EQ(doc.Paragraphs[0].Format.Tabs, (std::vector<TRichTab>{{3050}, {6050}}));
  // Edges out of order give no stop that would turn back.
  EXPECT_EQ(doc.Paragraphs[1].Format.Tabs, (std::vector<TRichTab>{{2000}}));
  // The first cell stands at the row's left edge, or at the margin where
  // the edge is left of it.
  EXPECT_EQ(doc.Paragraphs[2].Text(), u"\tg\th");
  EXPECT_EQ(doc.Paragraphs[2].Format.Tabs, (std::vector<TRichTab>{{360}, {3000}}));
  EXPECT_EQ(doc.Paragraphs[3].Text(), u"i\tj");
  EXPECT_EQ(doc.Paragraphs[3].Format.Tabs, (std::vector<TRichTab>{{3000}}));
  EXPECT_TRUE(doc.Paragraphs[4].Format.Tabs.empty());
}

// A cell's own stops are measured from its column and stay in it: its
// paragraph has them beside the columns' stops, of their kind and leader,
// one for each tab of the cell; a stop at or past the cell's edge, and one
// its tabs never go to, is none (it would catch the tab to the next cell).
// A tab with no stop of the cell's own left goes to the next default stop
// counted from the column, and a stop the text before a tab has passed is
// kept (nothing goes to it). (Without a measure a character is half its
// size wide: "a" at 12 points 120 twips, a blank too.)
TEST(RtfReader, ACellsOwnStopsStayInItsColumn) {
  using TK = TRichTabKind;
  struct Case {
    const char* name;
    const char* row;  // the row, between the document's head and "\pard after}"
    std::u16string text;
    std::vector<TRichTab> stops;
  };
  const Case cases[] = {
      {"right",
       R"(\trowd\cellx3000\cellx6000\cellx9000\pard\intbl Item\cell\pard\intbl\tqr\tx2800\tab 1,234.50\cell)"
       R"(\pard\intbl Next\cell\row)",
       u"Item\t\t1,234.50\tNext", {{3000}, {5800, TK::Right}, {6000}}},
      // (A decimal stop that is the cell's only one takes the text before
      // the cell's first tab, none here, which has no '.' and so ends at
      // it: the tab goes to the next default stop.)
      {"centre, decimal and a leader, padded",
       R"(\trowd\trpaddl100\cellx3000\cellx6000\pard\intbl\tqc\tx1000 \tab mid\cell)"
       R"(\pard\intbl\tqdec\tldot\tx1500\tab 3.25\cell\row)",
       u"\tmid\t\t3.25", {{1000, TK::Center}, {4600, TK::Right, TRichTabLeader::Dot}, {5260}}},
      {"decimal beside another stop, reached by a tab",
       R"(\trowd\cellx3000\cellx6000\pard\intbl x\cell\pard\intbl\tqdec\tx1500\tx2500 a\tab 3.25\cell\row)",
       u"x\ta\t3.25", {{3000}, {4500, TK::Decimal}}},
      {"left, in a row right of the margin",
       R"(\trowd\trleft500\cellx3000\cellx6000\pard\intbl\tx700 a\tab b\cell c\cell\row)",
       u"\ta\tb\tc", {{500}, {1200}, {3000}}},
      {"past the edge, and more stops than tabs",
       R"(\trowd\cellx2000\cellx4000\cellx6000\pard\intbl\tx2500 a\tab b\cell)"
       R"(\pard\intbl\tx300\tx900\tx1200 c\tab d\cell e\cell\row)",
       u"a\tb\tc\td\te", {{720}, {2000}, {2300}, {4000}}},
      {"no stops of its own: the next default stop",
       R"(\trowd\cellx3000\cellx6000\cellx9000\pard\intbl a\tab b\cell\pard\intbl x\cell\pard\intbl y\cell\row)",
       u"a\tb\tx\ty", {{720}, {3000}, {6000}}},
      {"text past the first stop",
       R"(\trowd\cellx3000\cellx6000\pard\intbl\tx500\tx2500 Longer text here\tab X\cell next\cell\row)",
       u"Longer text here\tX\tnext", {{500}, {2500}, {3000}}},
      {"more tabs than stops, then default stops from the column",
       R"(\trowd\cellx3000\cellx6000\cellx9000\pard\intbl w\cell\pard\intbl\tx500 a\tab b\tab c\tab d\cell e\cell\row)",
       u"w\ta\tb\tc\td\te", {{3000}, {3500}, {4440}, {5160}, {6000}}},
      {"a tab past the cell's last default stop gets none",
       R"(\trowd\cellx1000\cellx2000\pard\intbl a\tab b\tab c\cell d\cell\row)",
       u"a\tb\tc\td", {{720}, {1000}}},
      {"nested, from its own column",
       R"(\trowd\cellx3000\cellx9000\pard\intbl outer\cell)"
       R"(\pard\intbl\itap2 x\nestcell\pard\intbl\itap2\tqr\tx1500\tab 7.5\nestcell)"
       R"({\*\nesttableprops\trowd\cellx1000\cellx3000\nestrow}{\nonesttables\par})"
       R"(\pard\intbl\itap1\cell\row)",
       u"outer\tx\t\t7.5", {{3000}, {4000}, {5500, TK::Right}}},
  };
  for (const Case& c : cases) {
    const TRichDocument doc = ReadRtf(std::string("{\\rtf1 ") + c.row + "\\pard after}");
    ASSERT_GE(doc.Paragraphs.size(), 2u) << c.name;
    EXPECT_EQ(doc.Paragraphs[0].Text(), c.text) << c.name;
    EXPECT_EQ(doc.Paragraphs[0].Format.Tabs, c.stops) << c.name;
    EXPECT_TRUE(doc.Paragraphs.back().Format.Tabs.empty()) << c.name;
    // Saved, every stop stays and the document reads back as itself.
    const std::string saved = WriteRtf(doc);
    EXPECT_TRUE(ReadRtf(saved).SameAs(doc)) << c.name << "\n" << saved;
  }
}

// A cell's alignment is its own: a right-aligned or centred cell's text
// goes to a right or centre stop at its right edge (less its right
// padding) or its middle, the row stays a left-aligned paragraph and every
// other cell keeps its column. A first cell so aligned keeps the tab
// before it. A decimal stop that is a cell's only one takes the cell's
// text up to its first tab, with no tab of its own; beside another stop
// it takes tabs only. Text without a '.' ends at a decimal stop: its stop
// is a right one, which the editor lays out so. Where a right stop would stand on the next cell's
// column (no padding between), it stands a twip short of it. A right cell
// with tabs of its own stays at its left. Each line of a cell stands so.
TEST(RtfReader, CellsStandAsTheirAlignmentAndDecimalStopSay) {
  using TK = TRichTabKind;
  struct Case {
    const char* name;
    const char* row;
    std::u16string text;
    std::vector<TRichTab> stops;
  };
  const Case cases[] = {
      {"a right-aligned amount",
       R"(\trowd\cellx3000\cellx6000\pard\intbl Paper\cell\pard\intbl\qr 45.00\cell\row)",
       u"Paper\t45.00", {{6000, TK::Right}}},
      {"right and centred cells between others",
       R"(\trowd\cellx3000\cellx6000\cellx9000\pard\intbl Paper\cell\pard\intbl\qr 45.00\cell)"
       R"(\pard\intbl\qc Mid\cell\row)",
       u"Paper\t45.00\tMid", {{5999, TK::Right}, {7500, TK::Center}}},
      {"the first cell right-aligned",
       R"(\trowd\cellx3000\cellx6000\pard\intbl\qr Total\cell\pard\intbl x\cell\row)",
       u"\tTotal\tx", {{2999, TK::Right}, {3000}}},
      {"padded on both sides, by the row and by the cell",
       R"(\trowd\trpaddl100\trpaddr200\cellx3000\clpadr50\cellx6000\pard\intbl\qr a\cell)"
       R"(\pard\intbl\qr b\cell\row)",
       u"\ta\tb", {{2800, TK::Right}, {5950, TK::Right}}},
      {"a centred cell of two lines",
       R"(\trowd\cellx3000\cellx6000\pard\intbl x\cell\pard\intbl\qc Eee\line Fffff\cell\row)",
       u"x\tEee\u2028\tFffff", {{4500, TK::Center}}},
      {"a decimal stop without a tab",
       R"(\trowd\cellx3000\cellx6000\pard\intbl Paper\cell\pard\intbl\tqdec\tx1500 45.00\cell\row)",
       u"Paper\t45.00", {{4500, TK::Decimal}}},
      {"a decimal stop in the first cell, and a tab after it",
       R"(\trowd\cellx3000\cellx6000\pard\intbl\tqdec\tx1500 Item 1.5\tab 2\cell\pard\intbl y\cell\row)",
       u"\tItem 1.5\t2\ty", {{1500, TK::Decimal}, {2160}, {3000}}},
      {"text without a '.' on a decimal stop ends at it",
       R"(\trowd\cellx3000\cellx6000\pard\intbl\tqdec\tx1500 Item\cell\pard\intbl\tqdec\tx1500\tx2000 G\tab H\cell\row)",
       u"\tItem\tG\tH", {{1500, TK::Right}, {3000}, {4500, TK::Right}}},
      {"a decimal stop beside another one",
       R"(\trowd\cellx3000\cellx6000\pard\intbl x\cell\pard\intbl\tqdec\tx1500\tx2000 45.5\cell\row)",
       u"x\t45.5", {{3000}}},
      {"a right cell with a tab of its own",
       R"(\trowd\cellx3000\cellx6000\pard\intbl x\cell\pard\intbl\qr a\tab b\cell\row)",
       u"x\ta\tb", {{3000}, {3720}}},
  };
  for (const Case& c : cases) {
    const TRichDocument doc = ReadRtf(std::string("{\\rtf1 ") + c.row + "\\pard\\qr after}");
    ASSERT_EQ(doc.Paragraphs.size(), 2u) << c.name;
    EXPECT_EQ(doc.Paragraphs[0].Text(), c.text) << c.name;
    EXPECT_EQ(doc.Paragraphs[0].Format.Tabs, c.stops) << c.name;
    EXPECT_EQ(doc.Paragraphs[0].Format.Align, TRichAlign::Left) << c.name;
    EXPECT_EQ(doc.Paragraphs[1].Format.Align, TRichAlign::Right) << c.name;
    const std::string saved = WriteRtf(doc);
    EXPECT_TRUE(ReadRtf(saved).SameAs(doc)) << c.name << "\n" << saved;
  }
}

// A list in a table cell stays in its cell: its labels (a bullet, a
// number, a second level's mark) are the cell's text, without the blanks
// a writer puts before them, and no paragraph of the row is a list item;
// the save names the lists it keeps only as text. A list after the table
// is a list again.
TEST(RtfReader, ListsInTableCellsStayInTheirCellsAndAreNamed) {
  const TRichDocument doc = ReadRtf(
      R"({\rtf1{\fonttbl{\f0 Arial;}{\f5 OpenSymbol;}})"
      R"({\*\listtable{\list{\listlevel\levelnfc23{\leveltext\'01\u8226 ?;}}\listid1})"
      R"({\list{\listlevel\levelnfc0{\leveltext\'02\'00.;}}\listid2}})"
      R"({\*\listoverridetable{\listoverride\listid1\ls1}{\listoverride\listid2\ls2}})"
      R"(\trowd\cellx1000\cellx4000\cellx5000\pard\intbl Name\cell)"
      R"(\pard\intbl{\listtext\pard\plain\f5 \u8226\'95\tab}\ls1\fi-283\li709\tx709 first\par)"
      R"(\pard\intbl{\listtext\pard\plain\f5 \u8226\'95\tab}\ls1\ilvl1\fi-283\li1418 deep\par)"
      R"(\pard\intbl{\listtext\pard\plain  1.\tab}\ls2\fi-283\li709\tx709 one\cell)"
      R"(\pard\intbl last\cell\row)"
      R"(\pard{\listtext\pard\plain\f5 \u8226\'95\tab}\ls1 after})");
  ASSERT_EQ(doc.Paragraphs.size(), 4u);
  EXPECT_EQ(doc.Paragraphs[0].Text(), u"Name\t\u2022\tfirst");
  EXPECT_EQ(doc.Paragraphs[1].Text(), u"\t\u2022\tdeep");
  EXPECT_EQ(doc.Paragraphs[2].Text(), u"\t1.\tone\tlast");
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(doc.Paragraphs[i].Format.Bullet) << i;
  EXPECT_EQ(doc.Paragraphs[3].Text(), u"after");
  EXPECT_TRUE(doc.Paragraphs[3].Format.Bullet);
  EXPECT_EQ(doc.Lost, std::vector<std::string>{"lists in table cells (their numbers and bullets stay as text)"});
  // A list paragraph of a cell without its label group is named too.
  EXPECT_EQ(ReadRtf(R"({\rtf1\trowd\cellx1000\pard\intbl\ls1 a\cell\row})").Lost,
            std::vector<std::string>{"lists in table cells (their numbers and bullets stay as text)"});
}

// Superscript, subscript and raised or lowered text keep their places, as
// other writers put them (LibreOffice's "\loch" before "\super", its size
// of raised text in a group of its own); "\nosupersub" and "\plain" end
// them, "\up" and "\dn" without a number move three points. Saved, they
// read back the same.
TEST(RtfReader, SuperscriptSubscriptAndRaisedTextKeepTheirPlaces) {
  const TRichDocument doc = ReadRtf(
      R"({\rtf1{\fonttbl{\f0 Arial;}}E = mc{\super 2}, 20 m{\loch\super\loch 2}, H{\sub 2}O )"
      R"(x{\loch{\*\updnprop10000}\up7\loch up}y{\dn5 dn}\super s\nosupersub n\up a\dn b\plain c})");
  EXPECT_TRUE(doc.Lost.empty()) << doc.Lost.front();
  struct Piece {
    std::u16string text;
    TRichScript script;
    int raise;
  };
  std::vector<Piece> pieces;
  for (const TRichRun& r : doc.Paragraphs[0].Runs) pieces.push_back({r.Text, r.Format.Script, r.Format.Raise});
  const std::vector<std::tuple<std::u16string, TRichScript, int>> want = {
      {u"E = mc", TRichScript::None, 0}, {u"2", TRichScript::Super, 0},   {u", 20 m", TRichScript::None, 0},
      {u"2", TRichScript::Super, 0},     {u", H", TRichScript::None, 0},  {u"2", TRichScript::Sub, 0},
      {u"O x", TRichScript::None, 0},    {u"up", TRichScript::None, 7},   {u"y", TRichScript::None, 0},
      {u"dn", TRichScript::None, -5},    {u"s", TRichScript::Super, 0},   {u"n", TRichScript::None, 0},
      {u"a", TRichScript::None, 6},      {u"b", TRichScript::None, -6},   {u"c", TRichScript::None, 0}};
  ASSERT_EQ(pieces.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(pieces[i].text, std::get<0>(want[i])) << i;
    EXPECT_EQ(pieces[i].script, std::get<1>(want[i])) << i;
    EXPECT_EQ(pieces[i].raise, std::get<2>(want[i])) << i;
  }
  const std::string saved = WriteRtf(doc);
  EXPECT_NE(saved.find("mc\\super 2\\nosupersub , 20 m\\super 2\\nosupersub , H\\sub 2\\nosupersub O x\\up7 up"),
            std::string::npos)
      << saved;
  EXPECT_TRUE(ReadRtf(saved).SameAs(doc)) << saved;
}

// A table nested in a cell is measured from the cell's column: each of its
// rows is a paragraph with a stop where each of its cells starts, read
// from its properties, which come after its cells. So are a nested row's
// merged cells, a table after a paragraph of its cell and a table nested
// three deep; a line's stops are its own cells'.
TEST(RtfReader, NestedCellsStartAtStopsOfTheirOwnColumns) {
  using Stops = std::vector<int>;
  struct Case {
    const char* name;
    const char* rtf;
    std::vector<std::pair<std::u16string, Stops>> want;  // non-empty paragraphs
  };
  const Case cases[] = {
      {"two rows in the second cell",
       R"({\rtf1\trowd\cellx4000\cellx8000\pard\intbl outer A\cell)"
       R"(\pard\intbl\itap2 r1a\nestcell\pard\intbl\itap2 r1b\nestcell)"
       R"({\*\nesttableprops\trowd\cellx2000\cellx4000\nestrow}{\nonesttables\par})"
       R"(\pard\intbl\itap2 r2a\nestcell\pard\intbl\itap2 r2b\nestcell)"
       R"({\*\nesttableprops\trowd\cellx2000\cellx4000\nestrow}{\nonesttables\par})"
       R"(\pard\intbl\itap1\cell\row\pard After\par})",
       {{u"outer A\tr1a\tr1b", {4000, 6000}}, {u"\tr2a\tr2b", {4000, 6000}}, {u"After", {}}}},
      {"merged cells and padding",
       R"({\rtf1\trowd\trpaddl100\cellx4000\cellx8000\pard\intbl outer A\cell)"
       R"(\pard\intbl\itap2 wide\nestcell\nestcell)"
       R"({\*\nesttableprops\trowd\clmgf\cellx1000\clmrg\cellx3000\clpadl50\cellx4000\nestrow}{\nonesttables\par})"
       R"(\pard\intbl\itap2 x\nestcell y\nestcell z\nestcell)"
       R"({\*\nesttableprops\trowd\trleft-100\cellx900\cellx2900\clpadl50\cellx3900\nestrow}{\nonesttables\par})"
       R"(\pard\intbl\cell\row})",
       {{u"outer A\twide\t", {4100, 5100}}, {u"\tx\ty\tz", {4100, 5100, 7150}}}},
      {"a paragraph before the table",
       R"({\rtf1\trowd\cellx4000\cellx8000\pard\intbl outer A\par)"
       R"(\pard\intbl\itap2 inner A1\nestcell\pard\intbl\itap2 inner B1\nestcell)"
       R"({\*\nesttableprops\trowd\cellx2000\cellx4000\nestrow}{\nonesttables\par})"
       R"(\pard\intbl\cell\pard\intbl outer C\cell\row})",
       {{u"outer A", {}}, {u"inner A1\tinner B1", {2000}}, {u"\touter C", {4000}}}},
      {"three levels",
       R"({\rtf1\trowd\cellx3000\cellx9000\pard\intbl L1\cell)"
       R"(\pard\intbl\itap2 L2a\nestcell)"
       R"(\pard\intbl\itap3 L3a\nestcell\pard\intbl\itap3 L3b\nestcell)"
       R"({\*\nesttableprops\trowd\cellx1000\cellx2000\nestrow}{\nonesttables\par})"
       R"(\pard\intbl\itap2 L2c\nestcell{\*\nesttableprops\trowd\cellx2000\cellx5000\nestrow}{\nonesttables\par})"
       R"(\pard\intbl\itap1\cell\row})",
       {{u"L1\tL2a\tL3a\tL3b", {3000, 5000, 6000}}, {u"\tL2c", {5000}}}},
  };
  for (const Case& c : cases) {
    const TRichDocument doc = ReadRtf(c.rtf);
    std::vector<std::pair<std::u16string, Stops>> got;
    for (const TRichParagraph& p : doc.Paragraphs) {
      if (p.Text().empty()) continue;
      Stops stops;
      for (const TRichTab& t : p.Format.Tabs) stops.push_back(t.Position);
      got.emplace_back(p.Text(), stops);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(RtfReader, AListLevelThatShowsNothingIsNoBullet) {
  TRichDocument doc = ReadRtf(
      R"({\rtf1{\*\listtable)"
      R"({\list\listtemplateid1{\listlevel\levelnfc255\levelnfcn255{\leveltext\leveltemplateid1\'00;}{\levelnumbers;}})"
      R"({\listlevel\levelnfc23{\leveltext\'01\u8226 ?;}{\levelnumbers;}}{\listname Outline;}\listid11})"
      R"({\list\listtemplateid2{\listlevel\levelnfc0{\leveltext\'02\'00.;}{\levelnumbers\'01;}}\listid22}})"
      R"({\*\listoverridetable{\listoverride\listid11\listoverridecount0\ls1}{\listoverride\listid22\listoverridecount0\ls2}})"
      R"(\pard\ilvl0\ls1 Summary\par)"
      R"(\pard\ls1\ilvl1 dot\par)"
      R"(\pard\ls2\ilvl0 {\listtext 1.\tab}numbered\par)"
      R"(\pard\ls7 unknown list\par)"
      R"(\pard plain})");
  ASSERT_EQ(doc.Paragraphs.size(), 5u);
  // The numbered paragraph keeps its number as text and is no bullet.
  const bool want[] = {false, true, false, true, false};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(doc.Paragraphs[i].Format.Bullet, want[i]) << i;
  EXPECT_EQ(doc.PlainText(), u"Summary\u2029dot\u2029" u"1.\tnumbered\u2029unknown list\u2029plain");
}

TEST(RtfReader, ALargeFontTableMapsEveryFont) {
  std::string rtf = "{\\rtf1{\\fonttbl";
  const int kFonts = 20000;
  for (int i = 0; i < kFonts; ++i)
    rtf += "{\\f" + std::to_string(i) + "\\fcharset" + (i / 5000 % 2 ? "204" : "0") + " Face" +
           std::to_string(i % 5000) + ";}";
  rtf += "}\\f19999 \\'cc\\f4 x\\f10004 y}";
  TRichDocument doc = ReadRtf(rtf);
  // Each face and charset once in the document's table.
  EXPECT_EQ(doc.Fonts.size(), 10000u);
  const auto& runs = doc.Paragraphs[0].Runs;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Text, u"М");
  EXPECT_EQ(doc.FontOf(runs[0].Format), (TRichFont{"Face4999", 204}));
  EXPECT_EQ(runs[1].Text, u"xy");
  EXPECT_EQ(doc.FontOf(runs[1].Format), (TRichFont{"Face4", 0}));
}

TEST(RtfReader, FontsAndColoursResolveThroughTheirTables) {
  TRichDocument doc = ReadRtf(
      R"({\rtf1\deff3{\fonttbl{\f3\fswiss\fcharset0 Arial{\*\panose 020b0604020202020204};}{\f7\froman Times New Roman;}})"
      R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;}A\f7\cf2 B\f99\cf9 C\plain D})");
  const auto& runs = doc.Paragraphs[0].Runs;
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(doc.FontOf(runs[0].Format).Name, "Arial");
  EXPECT_EQ(doc.FontOf(runs[1].Format).Name, "Times New Roman");
  EXPECT_EQ(runs[1].Format.Color, 0x0000FFu);
  // An undefined font is the default one, an undefined colour automatic.
  EXPECT_EQ(runs[2].Text, u"CD");
  EXPECT_EQ(doc.FontOf(runs[2].Format).Name, "Arial");
  EXPECT_EQ(runs[2].Format.Color, kRichAutoColor);
}

TEST(RtfReader, BadInputReadsToADocument) {
  struct Case {
    std::string rtf;
    std::u16string text;
  } cases[] = {
      // Braces that never close keep what was read.
      {R"({\rtf1 {\b bold {\i both)", u"bold both"},
      // Numbers beyond any range are clamped.
      {R"({\rtf1\fs99999999999999999 a\li-99999999999 b\fs-5 c\uc999999\u99999999 d})", u"abc\uFFFD"},
      // A "\bin" longer than the input ends it.
      {R"({\rtf1 a\bin999999999999 bcd})", u"a"},
      {R"({\rtf1 a\bin-5 b})", u"ab"},
      // Truncated escapes.
      {R"({\rtf1 a\'4)", u"a"},
      {R"({\rtf1 a\'zzb\)", u"azzb"},
      {R"({\rtf1 a\)", u"a"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadRtf(c.rtf).PlainText(), c.text) << c.rtf;

  TRichDocument big = ReadRtf(R"({\rtf1\fs99999 a\li-99999999 b})");
  EXPECT_EQ(big.Paragraphs[0].Runs[0].Format.HalfPoints, kRichMaxHalfPoints);
  EXPECT_EQ(big.Paragraphs[0].Format.LeftIndent, -kRichMaxTwips);
}

// What the reader makes of odd input writes and reads back the same: text
// before the font table (its font is the table's font of that name, not
// a second one), and a list number before text in a symbol font (whose
// characters are the font's bytes: the paragraph stays a bullet).
TEST(RtfReader, OddDocumentsMakeTheRoundTrip) {
  for (const char* rtf :
       {R"({\rtf1 a{\fonttbl{\f0 Times New Roman;}}\f0 b})",
        R"({\rtf1{\fonttbl{\f0\fcharset2 Symbol;}}{\*\listtable{\list{\listlevel\levelnfc0{\leveltext\'02\'00.;}}\listid1}})"
        R"({\*\listoverridetable{\listoverride\listid1\ls1}}\pard\ls1\f0 a})"}) {
    const TRichDocument doc = ReadRtf(rtf);
    const std::string written = WriteRtf(doc);
    EXPECT_TRUE(ReadRtf(written).SameAs(doc)) << rtf << "\n--- written as ---\n" << written;
    EXPECT_EQ(WriteRtf(ReadRtf(written)), written) << rtf;
  }
}

TEST(RtfReader, DeepNestingIsBoundedAndKeepsTheText) {
  std::string rtf = "{\\rtf1 a";
  for (int i = 0; i < 200000; ++i) rtf += "{\\b ";
  rtf += "deep";
  for (int i = 0; i < 200000; ++i) rtf += "}";
  rtf += "b}";
  // Text below the depth bound is dropped; the rest is read.
  EXPECT_EQ(ReadRtf(rtf).PlainText(), u"ab");
  std::string shallow = "{\\rtf1 a{{{{x}}}}b}";
  EXPECT_EQ(ReadRtf(shallow).PlainText(), u"axb");
}

TEST(RtfReader, ALargePictureIsSkippedWithoutKeepingIt) {
  std::string rtf = "{\\rtf1 before{\\pict\\wmetafile8 ";
  rtf.append(100u << 20, 'f');
  rtf += "}after}";
  EXPECT_EQ(ReadRtf(rtf).PlainText(), u"beforeafter");
}

TEST(RichDocument, PlainTextLoadsAndSavesWithCrLf) {
  std::string bytes = "caf\xE9\r\nline\tzwei\n\r\nend";
  TRichDocument doc = PlainTextDocument(bytes, {"Courier New", 0}, 20);
  EXPECT_EQ(doc.Paragraphs.size(), 4u);
  EXPECT_EQ(PlainTextOf(doc), "caf\xE9\r\nline\tzwei\r\n\r\nend");
  // Characters 1252 has no byte for are written as '?'; line breaks as CR LF.
  TRichDocument u;
  u.AddText({}, u"\u4E2D\u2028x\uF0B7");
  EXPECT_EQ(PlainTextOf(u), "?\r\nx\xB7");
}

TEST(RichDocument, Every1252ByteMakesTheRoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Encode1252(Decode1252(all)), all);
  TRichDocument doc;
  doc.AddText({}, Decode1252(all.substr(0x20)));
  EXPECT_TRUE(ReadRtf(WriteRtf(doc)).SameAs(doc));
}

}  // namespace
