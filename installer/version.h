// File versions and the overwrite decision: the version record a program
// carries, the comparison of dotted version strings and of file dates, and
// the rules that decide whether an installed file is replaced.
//
// Version record, the content of the ELF section ".qnversion" (integers
// little-endian):
//
//   0   4  "QNVI"
//   4   4  file version, most significant half (major << 16 | minor)
//   8   4  file version, least significant half (release << 16 | build)
//   12  8  product version, the same two halves
//   20  4  file OS        24  4  file type        28  4  file subtype
//   32  2  translation: language id (0x0409)   34  2  code page (1252)
//   36  2  count of strings, then per string:
//          2  name length, name bytes, 2  value length, value bytes
//
// Files without that section (or that are not ELF64) have no version.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/classes.h"
#include "platform/core/types.h"

namespace cmp_TVersion {
enum TLanguage {
  lnArabic, lnBulgarian, lnCatalan, lnTraditionalChinese, lnCzech, lnDanish, lnGerman, lnGreek,
  lnUSEnglish, lnCastilianSpanish, lnFinnish, lnFrench, lnHebrew, lnHungarian, lnIcelandic, lnItalian,
  lnJapanese, lnKorean, lnDutch, lnNorwegianBokmal, lnPolish, lnBrazilianPortuguese, lnRhaetoRomanic,
  lnRomanian, lnRussian, lnCroatoSerbian, lnSlovak, lnAlbanian, lnSwedish, lnThai, lnTurkish, lnUrdu,
  lnBahasa, lnSimplifiedChinese, lnSwissGerman, lnUKEnglish, lnMexicanSpanish, lnBelgianFrench,
  lnSwissItalian, lnBelgianDutch, lnNorwegianNynorsk, lnPortuguese, lnSerboCroatian, lnCanadianFrench,
  lnSwissFrench
};
// Raises Exception("") for a value outside the table.
uint16_t LanguageId(TLanguage language);
}  // namespace cmp_TVersion

enum TCharacterSet {
  csASCII, csJapan, csKorea, csTaiwan, csUnicode, csLatin2, csCyrillic, csMultilingual, csGreek,
  csTurkish, csHebrew, csArabic
};
uint16_t CodePage(TCharacterSet set);

enum TOverwriteType { owAlways, owNever, owVersion, owDate, owVersionDate };

// The parsed record.
struct TVersionRecord {
  uint32_t fileMS = 0, fileLS = 0, productMS = 0, productLS = 0;
  uint32_t fileOS = 0, fileType = 0, fileSubType = 0;
  uint16_t language = 0, codePage = 0;
  std::vector<std::pair<std::string, std::string>> strings;
};
// The record of an ELF64 file; false when it has none or the file is bad.
bool ReadVersionRecord(std::string_view fileName, TVersionRecord* record);
// The record's bytes (the inverse of the parser inside ReadVersionRecord).
std::string EncodeVersionRecord(const TVersionRecord& record);

class TVersionInfo : public TPersistent {
 public:
  std::string ClassName() const override { return "TVersionInfo"; }
  void Clear();
  std::string Comment, CompanyName, FileDescription, FileVersion, InternalName, LegalCopyright,
      LegalTradeMarks, OriginalFileName, PrivateBuild, ProductName, ProductVersion, SpecialBuild, FileOS,
      FileType, FileSubType;
  int PrimaryLanguage = 0;  // low 10 bits of the first translation's language id
};

class TVersionResource : public TComponent {
 public:
  explicit TVersionResource(TComponent* owner);
  std::string ClassName() const override { return "TVersionResource"; }
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& name);
  cmp_TVersion::TLanguage Language() const { return language_; }
  void SetLanguage(cmp_TVersion::TLanguage language);
  TCharacterSet CharacterSet() const { return charset_; }
  void SetCharacterSet(TCharacterSet set);
  const TVersionInfo& VersionInfo() const { return info_; }
  void Read();

 private:
  std::string fileName_;
  cmp_TVersion::TLanguage language_ = cmp_TVersion::lnUSEnglish;
  TCharacterSet charset_ = csMultilingual;
  TVersionInfo info_;
};

// The process-wide reader, made on first use.
TVersionResource& ProcessVersionResource();
// The file version string of a file ("" without a version).
std::string FileVersionOf(const std::string& fileName);

// 0 equal, 1 the first is newer, 2 the second is newer.
int CompareVersions(const std::string& first, const std::string& second);

// Decision results.
enum : uint8_t { kDecideFailed = 0, kDecideKeepSame = 1, kDecideReplace = 2, kDecideKeepNewer = 3 };
uint8_t DecideFileAgainstFile(const std::string& newFile, const std::string& existing, TOverwriteType rule);
uint8_t DecideMemberAgainstFile(const std::string& storedVersion, const std::string& existing, TOverwriteType rule,
                                TDateTime storedDate);
