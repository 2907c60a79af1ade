// The RTF writer: a TRichDocument as rich-text bytes.
//
// Layout of what it writes (line breaks added here for reading only; the
// writer puts one after each paragraph mark):
//
//   {\rtf1\ansi\ansicpg1252\deff0\deftab720           default tab stops, always
//    \paperw12240\paperh15840                        the paper, when named
//    {\fonttbl{\f0\fnil\fcharset0 Arial;}...{\fN\fnil\fcharset2 Symbol;}}
//    {\colortbl ;\red255\green0\blue0;...}          only when colours are used
//    \uc1
//    \pard\qc\li720\ri0\fi-360\tx720\tqr\tldot\tx9000   per paragraph, what differs
//    {\pntext\fN\'B7\tab}{\*\pn\pnlvlblt\pnfN\pnindent0{\pntxtb\'B7}}  bullets
//    \f0\fs24\b text\b0 more\super 2\nosupersub\up6 raised\up0\par
//    ...last paragraph without \par}
//
// Font N is the document's font N; a Symbol font is added for bullets when
// the document has none. Colour 0 is automatic. Character properties are
// written where they change; the first run names its font and size. Text: printable ASCII as it is ("\\", "\{",
// "\}" escaped), other 1252 characters as \'xx, the rest as \uN? (signed
// 16-bit N, one fallback character); U+F000 + b in a symbol font as \'b.
// A font whose charset names another code page keeps that charset, and its
// characters beyond ASCII go as \uN with the font's own byte for them as
// the fallback (\u1052\'cc), so a reader of either kind gets the text.
#ifndef QN_CONTROLS_RTF_WRITER_H
#define QN_CONTROLS_RTF_WRITER_H

#include <string>

#include "controls/rich_document.h"

std::string WriteRtf(const TRichDocument& document);

#endif  // QN_CONTROLS_RTF_WRITER_H
