// The message list of the mail page: the rows of EmailSrc in report view
// with the columns Address, Subject, Date (sorted descending) and Time, and
// a last one without a title that names a Sent mail the server did not
// confirm (its SenderName holds the mark).
#ifndef QN_APP_MAILLIST_H
#define QN_APP_MAILLIST_H

#include "controls/ui/adblist.h"

class QWidget;
class TDataSource;

// Makes the list `MlDBListView` on source.
TDBListView* CreateMailList(QWidget* parent, TDataSource* source);

#endif  // QN_APP_MAILLIST_H
