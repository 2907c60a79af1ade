// The RTF reader: rich text as bytes in, a TRichDocument out.
//
// What it keeps is the document subset (rich_document.h). Of the rest it
// skips, without storing, every "\*" destination, pictures, objects, the
// information group, headers and footers and the style sheet; of a field it
// keeps the result text. Every skipped part the user would miss (a
// footnote, a picture, a link's target, ...) is named in the document's
// Lost list, as is any optional group of a kind it does not know. "\pn"
// and "\ls" paragraphs become bullets, except where the list table gives
// the paragraph's level no number format and no text (outline headings);
// a paragraph's label ("\pntext", "\listtext") other than the plain
// bullet ("1.", "a)", a level's own mark) stays as its first text
// instead. Every kind of underline is underline; superscript and subscript
// ("\super", "\sub") and raised or lowered text ("\up", "\dn") keep their
// places; tab stops keep their kinds
// and leaders; "\deftab" is the distance of the default
// stops. A section break right after a paragraph mark ends no paragraph. A
// table row reads as one paragraph with its cells apart by tabs and a tab
// stop where each cell after the first starts ("\cellx", "\trpaddl",
// "\clpadl"), and one where each tab of a cell's own goes: the cell's next
// stop, or its next default stop (at the document's distance from the
// cell's column), within the cell's column, the stops its text has passed
// kept beside them. A cell's alignment is its own: a right-aligned or
// centred cell's tab goes to a right or centre stop at its right edge
// (less "\trpaddr", "\clpadr") or its middle, and a decimal stop that is
// a cell's only one takes its text up to its first tab (text without a
// '.' ends there, as at a right stop); the row's paragraph is left-aligned.
// A list in a cell keeps its labels as the cell's text, and is named in
// the Lost list; a table nested in a cell reads as paragraphs of their own,
// one per row, its cells apart by tabs to stops where its columns start,
// measured from the cell it stands in ("\cellx" less "\trleft"), so that
// no cell's words run into another's (what a writer puts for readers
// without nested tables is skipped); a cell's text after text on its line
// comes after a blank, so that it never touches that text however far the
// text reaches. Hidden text ("\v") is not read; the text of tracked
// changes stays as ordinary text; page, column and section breaks end
// paragraphs: each is named in the Lost list, as are columns ("\colsN"),
// page margins other than the word processor's inch and a section's paper
// other than the document's.
// Input that does not begin with "{\rtf" is plain 1252 text.
//
// Text bytes ("\'xx" and raw) are read in the code page of the font they
// are in: its "\fcharset", or the document's "\ansicpg" for a font that
// names none (or the default charset); 1252 when neither names one the C
// library knows. A symbol-charset font keeps its bytes (U+F000 + byte).
//
// Any input reads to a document: braces that never close keep what was
// read; nesting deeper than kRtfMaxDepth is skipped; numeric parameters are
// clamped to the ranges the model holds; "\bin" skips at most the bytes
// that remain; undefined font and colour numbers give the default font and
// the automatic colour. The work is linear in the input, and nothing the
// reader keeps is larger than the text it found.
#ifndef QN_CONTROLS_RTF_READER_H
#define QN_CONTROLS_RTF_READER_H

#include <functional>
#include <string_view>

#include "controls/rich_document.h"

inline constexpr int kRtfMaxDepth = 256;

// True when the bytes begin with "{\rtf".
bool IsRtf(std::string_view input);

// The width of text in a font and character format, in twips, as the
// editor lays it out. Where a cell's tab goes depends on where the text
// before it ends; without a measure a character counts half its size.
using TRtfTextWidth =
    std::function<double(const TRichFont& font, const TRichCharFormat& format, std::u16string_view text)>;

// Reads RTF; plain text is read in the given font and size.
TRichDocument ReadRtf(std::string_view input, const TRichFont& plainFont = {"Times New Roman", 0},
                      int plainHalfPoints = 24, const TRtfTextWidth& width = {});

#endif  // QN_CONTROLS_RTF_READER_H
