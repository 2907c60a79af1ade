// The spell dialogs' texts by TLanguages, in code page 1252.
#ifndef QN_CONTROLS_UI_SPELL_DIALOG_TEXTS_H
#define QN_CONTROLS_UI_SPELL_DIALOG_TEXTS_H

namespace spell_texts {

// Holds the fixed texts of the spell dialogs as constant tables, one caption table and one label
// table per dialog style, plus the letters for the accent buttons. A dialog takes its language's
// row from the caption table and from the table of its own style, then reads the columns in the
// order given above that table. The four language tables each have nine rows in the same language
// order, so one index serves them all. The accent tables are separate and do not follow the
// language index.
const char* const kCaptions[] = {"Spell Checker", "Spellingcontrole", "V\xE9rification de l'orthographe", "Rechtschreibpr\xFC" "fung", "Cek kosa kata", "Controllo Ortografico", "Spell Checker", "Verificaci\xF3n de Ortograf\xED" "a", "R\xE4ttskrivning Pr\xF6va"};
// status label, lblReplace, lblSuggestions, btnReplace, btnAdd, btnSkip,
// btnSkipAll, btnSuggest, btnClose
const char* const kFirstStyle[][9] = {
    {"Found", "Replace &With", "Sugg&estions", "&Replace", "&Add", "Skip &Once", "Skip &Always", "&Suggest", "Close"},
    {"Gevonden", "Vervangen door", "Suggesties", "Vervang", "Toevoegen", "Negeer", "Totaal negeren", "Suggesties", "Annuleren"},
    {"Trouve", "Remplacer par", "Sugg&estions", "&Remplacer", "&Ahouter", "&Ignorer", "Ign. toujours", "Sugg\xE9rer", "Annuler"},
    {"Gefunden", "Ersetze &Mit", "&Vorschl\xE4ge", "&Ersetze", "E&inf\xFCgen", "\xDC&berspringe", "\xDC" "ber. &Immer", "&Schlage vor", "Schlie\xDF" "en"},
    {"Ketemu", "Ganti dengan", "Saran", "Gantikan", "Tambahkan", "Lewati sekali", "Selalu lewati", "Saran", "Tutup"},
    {"Trovato", "Modifica", "Suggerimenti", "Sostituisci", "Aggiungi", "Salta", "Salta Tutti", "Suggerisci", "Cancella"},
    {"St\xF8pe", "Replace &With", "Sugg&estions", "&Replace", "Legge", "Skip &Once", "Skip &Always", "&Suggest", "Utgang"},
    {"Encontrado", "Reemplazar Con", "Sugerencias", "Reemplazar", "A\xF1" "adir", "Saltar", "Ignorar", "Sugerir", "Cerrar"},
    {"Uppr\xE4tta", "Ers\xE4tta &Hos", "&Inr\xE5" "dans", "&Ers\xE4tta", "Bifoga", "R\xE4" "cka detta", "R\xE4" "cka alltid", "&Suggerera", "Utg\xE4ng"},
};
// status label, lblReplace, lblSuggestions, btnReplace, btnReplaceAll,
// btnAdd, btnSkip, btnSkipAll, btnSuggest, btnClose, btnAutoCorrect,
// btnOptions, btnUndo, btnHelp
const char* const kSecondStyle[][14] = {
    {"In Dictionary:", "Change &To:", "Suggestio&ns:", "&Change", "C&hange All", "&Add", "&Ignore", "I&gnore All", "&Suggest", "Cancel", "AutoCorrect", "&Options", "&Undo Last", "Help"},
    {"In woordenboek:", "Vervangen door:", "Suggesties:", "Vervang", "Volledig vervangen", "Toevoegen", "Negeer", "Totaal negeren", "Voorstellen", "Annuleren", "AutoCorrectie", "Opties", "Herstel laatste", "Help"},
    {"Dans le dictionaire:", "Remplacar &Par:", "Suggestio&ns:", "&Remplacar", "Remplacar &Tout", "&Ajouter", "&Ignorer", "I&gnorer toujours", "&Sugg\xE9rer", "Annnuler", "AutoCorrection", "&Options", "Annuler &Derni\xE8re", "Aide"},
    {"Im W\xF6rterbuch:", "\xC4&ndere in:", "&Vorschl\xE4ge:", "\xC4n&dern", "&Immer \xE4ndern", "&Einf\xFCgen", "&Ignorieren", "Immer I&gnorieren", "&Schlage Vor", "Schlie\xDF" "en", "AutoKorrigieren", "&Optionen", "&Widerufe", "Hilfe"},
    {"In Dictionary:", "Change &To:", "Suggestio&ns:", "&Change", "C&hange All", "&Add", "&Ignore", "I&gnore All", "&Suggest", "Cancel", "AutoCorrect", "&Options", "&Undo Last", "Help"},
    {"Trovato:", "Modifica:", "Suggerimenti:", "Sostituisci", "Sostituisci Tutti", "Aggiungi", "Salta", "Salta Tutti", "Suggerisci", "Cancella", "Correzione Automatica", "Opzioni", "Disfa Ultimo", "?"},
    {"In Dictionary:", "Change &To:", "Suggestio&ns:", "&Change", "C&hange All", "&Add", "&Ignore", "I&gnore All", "&Suggest", "Cancel", "AutoCorrect", "&Options", "&Undo Last", "Help"},
    {"Encontrado:", "Reemplazar Con:", "Sugerencias:", "Cambiar", "Cambiarlos", "A\xF1" "adir", "Saltar", "Ignorar", "Sugerir", "Cerrar", "Corregir", "&Opciones", "Deshacer", "Ayuda"},
    {"In Dictionary:", "Change &To:", "Suggestio&ns:", "&Change", "C&hange All", "&Add", "&Ignore", "I&gnore All", "&Suggest", "Cancel", "AutoCorrect", "&Options", "&Undo Last", "Help"},
};
// lblSpellChk, status when known, status when not, btnReplace,
// btnReplaceAll, btnAdd, btnSkip, btnSkipAll, btnClose
const char* const kThirdStyle[][9] = {
    {"Spell Check", "Word Found:", "Word in Question:", "&Replace", "Replace All", "&Add", "Skip &Once", "Skip &Always", "&Done"},
    {"Spellingcontrole", "Gevonden:", "Niet gevonden:", "Vervang", "Volledig vervangen", "Toevoegen", "Negeer", "Totaal negeren", "Annuleren"},
    {"V\xE9rification", "Mot Trouve:", "Mot:", "&Remplacar", "Remplacar &Par", "&Ajouter", "&Ignorer", "Ignorer &Toujours", "&Fermer"},
    {"Rechtschreibpr\xFC" "fung", "Gefundenes Wort:", "Fragliches Wor:", "&Ersetze", "&Immer Ersetze", "&Einf\xFCgen", "\xDC&berspringe", "Immer \xDC" "be&rspringe", "&Schlie\xDF" "en"},
    {"Spell Check", "Word Found:", "Word in Question:", "&Replace", "Replace All", "&Add", "Skip &Once", "Skip &Always", "&Done"},
    {"Verificar", "Trovato", "Non Trovato", "Sostituisci", "Sostituisci Tutti", "Aggiungi", "Salta", "Salta Tutti", "Cancella"},
    {"Spell Check", "Word Found:", "Word in Question:", "&Replace", "Replace All", "&Add", "Skip &Once", "Skip &Always", "&Done"},
    {"Verificar", "Encontrado", "No Encontrado", "Cambiar", "Cambiarlos", "A\xF1" "adir", "Saltar", "Ignorar", "Cerrar"},
    {"Spell Check", "Word Found:", "Word in Question:", "&Replace", "Replace All", "&Add", "Skip &Once", "Skip &Always", "&Done"},
};
// Btn1 to Btn8 of the first style by TAccents (French, German, Norwegian,
// Spanish, Swedish).
const char* const kAccentSets[][8] = {
    {"\xE0", "\xE9", "\xE8", " ", "\xF9", "\xFB", "\xE7", "\xC7"},
    {"\xE4", "\xEB", " ", "\xF6", "\xFC", " ", " ", "\xDF"},
    {"\xC6", "\xE6", "\xD8", "\xF8", "\xC5", "\xE5", " ", " "},
    {"\xE1", "\xE9", "\xED", "\xF3", "\xFA", " ", "\xF1", "\xD1"},
    {"\xC5", "\xE5", "\xC4", "\xE4", "\xD6", "\xF6", " ", " "},
};
// The same letters as the fourth row of kAccentSets, but without that row's blank, so there are
// seven entries instead of eight. The positions therefore differ from the sixth entry on: \xF1 has
// index 5 here and index 6 there, and \xD1 has 6 here and 7 there. Code that fills buttons from
// this table must stop after index 6 and cannot share a column number with kAccentSets. Each entry
// is one byte in code page 1252, where UTF-8 would need two.
const char* const kOtherAccents[] = {"\xE1", "\xE9", "\xED", "\xF3", "\xFA", "\xF1", "\xD1"};

}  // namespace spell_texts

#endif  // QN_CONTROLS_UI_SPELL_DIALOG_TEXTS_H
