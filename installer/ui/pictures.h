// The installer's pictures, drawn by the program: "INSTALLTHEME1" (the
// wizard's side picture), "BM_LANG_NONE" and the per-language flags
// ("BM_LANG_GERMAN" ..., from a table of stripes), "UNZIPIMAGE" and
// "TRANSFERBITMAP" (the copy form's). An unknown name gives BM_LANG_NONE's
// picture; "" the theme.
#pragma once

#include <QPixmap>
#include <string>

QPixmap InstallerPicture(const std::string& name);
