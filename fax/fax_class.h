// The fax command sets a modem can speak, as a session stores them (the
// ordinals are kept in the session record).
#ifndef QN_FAX_FAX_CLASS_H
#define QN_FAX_FAX_CLASS_H

enum TFaxClass { fcUnknown, fcDetect, fcClass1, fcClass2, fcClass2_0 };

#endif  // QN_FAX_FAX_CLASS_H
