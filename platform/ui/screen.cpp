/*
 * Collects the installed font families and the substitute face names into one list of Windows-1252
 * names, drops repeats that differ only in case, and sorts it.
 */
#include "platform/ui/screen.h"

#include <QFontDatabase>
#include <algorithm>
#include <set>

#include "platform/core/strings.h"
#include "platform/ui/canvas.h"
#include "platform/ui/qt_text.h"

std::vector<std::string> ScreenFontNames() {
  InstallFontSubstitutes();
  QStringList names = QFontDatabase::families();
  for (const std::string& face : SubstitutedFaceNames()) names << ToQString(face);
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const QString& name : names) {
    std::string bytes = FromQString(name);
    // A name with a character outside Windows-1252 comes back with '?'.
    if (bytes.empty() || ToQString(bytes) != name) continue;
    // The first spelling met stays: after "Arial", a later "ARIAL" gives the same key and is
    // skipped.
    if (seen.insert(AnsiUpperCase(bytes)).second) result.push_back(bytes);
  }
  std::sort(result.begin(), result.end(),
            [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
  return result;
}
