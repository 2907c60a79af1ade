/*
 * Supplies the main window's fixed texts by text number and language index. The table is written
 * in UTF-8 and converted as a whole to Windows-1252 on the first request; later requests only
 * index the converted copy. MailFolderCaption builds on the same lookup and uses the English
 * column as the key by which it recognises a standard folder. The rows must follow the order of
 * TMnText: a missing row still compiles but leaves null pointers for the conversion to read.
 */
#include "app/MnFormTexts.h"

#include <array>
#include <vector>

#include "platform/core/strings.h"

namespace {

constexpr int kLanguages = 9;
constexpr int kEnglish = 1;

// One row per text, the languages in index order; UTF-8 here, Windows-1252
// once read.
const char* const kTexts[mxTextCount][kLanguages] = {
    // Dutch, English, French, German, Indonesian, Italian, Norwegian, Spanish, Swedish
    {"zo", "Sun", "dim.", "So", "Min", "dom", "søn", "dom", "sön"},
    {"ma", "Mon", "lun.", "Mo", "Sen", "lun", "man", "lun", "mån"},
    {"di", "Tue", "mar.", "Di", "Sel", "mar", "tir", "mar", "tis"},
    {"wo", "Wed", "mer.", "Mi", "Rab", "mer", "ons", "mié", "ons"},
    {"do", "Thu", "jeu.", "Do", "Kam", "gio", "tor", "jue", "tor"},
    {"vr", "Fri", "ven.", "Fr", "Jum", "ven", "fre", "vie", "fre"},
    {"za", "Sat", "sam.", "Sa", "Sab", "sab", "lør", "sáb", "lör"},
    {"Adres", "Address", "Adresse", "Adresse", "Alamat", "Indirizzo", "Adresse", "Dirección", "Adress"},
    {"Onderwerp", "Subject", "Objet", "Betreff", "Subjek", "Oggetto", "Emne", "Asunto", "Ämne"},
    {"Datum", "Date", "Date", "Datum", "Tanggal", "Data", "Dato", "Fecha", "Datum"},
    {"Tijd", "Time", "Heure", "Zeit", "Waktu", "Ora", "Tid", "Hora", "Tid"},
    {"Postvak IN", "InBox", "Boîte de réception", "Posteingang", "Kotak Masuk", "Posta in arrivo", "Innboks",
     "Bandeja de entrada", "Inkorg"},
    {"Postvak UIT", "OutBox", "Boîte d'envoi", "Postausgang", "Kotak Keluar", "Posta in uscita", "Utboks",
     "Bandeja de salida", "Utkorg"},
    {"Verzonden", "Sent", "Envoyés", "Gesendet", "Terkirim", "Inviata", "Sendt", "Enviados", "Skickat"},
    {"Prullenbak", "Trash", "Corbeille", "Papierkorb", "Sampah", "Cestino", "Papirkurv", "Papelera", "Papperskorg"},
    {"Regel", "Line", "Ligne", "Zeile", "Baris", "Riga", "Linje", "Línea", "Rad"},
    {"Kol", "Col", "Col", "Spalte", "Kolom", "Col", "Kol", "Col", "Kol"},
    {"Invoegen", "Insert", "Insérer", "Einfügen", "Sisip", "Inserisci", "Sett inn", "Insertar", "Infoga"},
    {"Overschrijven", "OverWrite", "Remplacer", "Überschreiben", "Timpa", "Sovrascrivi", "Overskriv",
     "Sobrescribir", "Skriv över"},
};

// The local static is filled once, on the first call, and lives until the program ends, so the
// references MnFormText returns stay valid.
const std::vector<std::array<std::string, kLanguages>>& Texts() {
  static const std::vector<std::array<std::string, kLanguages>> texts = [] {
    std::vector<std::array<std::string, kLanguages>> read(mxTextCount);
    for (int t = 0; t < mxTextCount; ++t)
      for (int l = 0; l < kLanguages; ++l) read[static_cast<size_t>(t)][static_cast<size_t>(l)] = Utf8ToAnsi(kTexts[t][l]);
    return read;
  }();
  return texts;
}

}  // namespace

// Only the language is checked; text must be below mxTextCount, as that value has no row.
const std::string& MnFormText(TMnText text, int language) {
  if (language < 0 || language >= kLanguages) language = kEnglish;
  return Texts()[static_cast<size_t>(text)][static_cast<size_t>(language)];
}

// Compares folder exactly, capitals included, with the four English names. "Trash" with language 3
// gives "Papierkorb", while "trash" comes back unchanged. The result is for display: a translated
// name passed in again is not recognised unless it equals an English one.
std::string MailFolderCaption(const std::string& folder, int language) {
  for (TMnText t : {mxInBox, mxOutBox, mxSent, mxTrash})
    if (folder == MnFormText(t, kEnglish)) return MnFormText(t, language);
  return folder;
}
