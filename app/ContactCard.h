// The contact card of the contacts page: the current contact of CbContSrc
// as a card (field titles on the left, the one record on the right),
// disabled and read-only; the page's list and buttons move the table.
#ifndef QN_APP_CONTACTCARD_H
#define QN_APP_CONTACTCARD_H

#include "controls/ui/DBVGrids.h"

class QWidget;
class TDataSource;

// Makes the grid `CbVertGrid` on source with its designed rows.
TVDBGrid* CreateContactCard(QWidget* parent, TDataSource* source);
// Widens the card's titles column to its widest title as drawn, so that no
// title is cut; the main window calls it after every change of language.
void FitContactCardTitles(TVDBGrid* card);

#endif  // QN_APP_CONTACTCARD_H
