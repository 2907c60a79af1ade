// What the language switcher sees of a vertical data grid: it counts as a
// vertical data grid (tcVDBGrid), and its entries are its columns' title
// captions in column order, so a switch rewrites the titles (the card's
// row titles) and the grid shows them at once.
#ifndef QN_CONTROLS_UI_DBVGRIDSTEXT_H
#define QN_CONTROLS_UI_DBVGRIDSTEXT_H

#include "platform/ui/translatable.h"

// The switcher's view of object when it is a TCustomVDBGrid; nullptr for
// any other object. Registered with RegisterTranslatable by
// RegisterVDBGridTranslatable.
TTranslatableHolder VDBGridTranslatable(QObject* object);
// Registers VDBGridTranslatable once, however often it is called. Called by
// the code that builds a switcher (a static initialiser in a static library
// would be dropped by the linker).
void RegisterVDBGridTranslatable();

#endif  // QN_CONTROLS_UI_DBVGRIDSTEXT_H
