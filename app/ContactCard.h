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

#endif  // QN_APP_CONTACTCARD_H
