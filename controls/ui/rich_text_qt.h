// The rich-text document (controls/rich_document.h) and Qt's text
// document: a document inserted at a cursor, and the characters of a text
// document (or a part of them) as a document. Together with the RTF reader
// and writer this is the codec of every rich edit (InstallRtfCodec).
//
// Measures: the text document keeps paragraph indents and tab stops in
// pixels of a 96 dpi screen, 15 twips each, so twips make the round trip
// exactly (a block measures its stops from its first line's start, the
// model from the text's left edge: TabStopOrigin); the distance of the
// default stops as the text document's own (set when a document replaces
// the whole text), twips exactly likewise; font sizes in points,
// half points exactly; the charset of a run
// in kRichCharsetProperty; tab stops with their kinds (a decimal stop on
// '.') and their leaders (kept beside the stops, as the text document
// draws none); bullets as a disc list; superscript and subscript as the
// text's vertical alignment, a raise in half points beside the share of
// the font's size that shows it. A symbol-charset run
// shows the Unicode characters its bytes draw in the Symbol font
// (controls/symbol_font.h), and gives back the bytes.
#ifndef QN_CONTROLS_UI_RICH_TEXT_QT_H
#define QN_CONTROLS_UI_RICH_TEXT_QT_H

#include <QTextCursor>
#include <QTextDocument>

#include "controls/rich_document.h"

// Inserts the document at the cursor, replacing its selection. The first
// paragraph's format applies when the cursor stands at a paragraph's start.
void InsertRichDocument(QTextCursor& cursor, const TRichDocument& document);
// The characters from..to (to -1: the end) of a text document.
TRichDocument RichDocumentOf(const QTextDocument& document, int from = 0, int to = -1);

// Makes every rich edit read and write RTF through our reader and writer.
void InstallRtfCodec();

#endif  // QN_CONTROLS_UI_RICH_TEXT_QT_H
