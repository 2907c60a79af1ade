// Data-aware controls: each shows one field of the current record of a
// data source through a TFieldDataLink and writes the user's change back.
//
// The protocol every control keeps: the control is read-only until the
// dataset edits; typing asks the link to edit (the data source's AutoEdit
// decides); a change marks the link modified; the field takes the control's
// text when the dataset asks (post, or UpdateRecord) and when the control
// loses the focus; Escape drops the change and shows the field again. A
// value the field refuses raises at that point (the error box), and the
// focus stays in the control. Text crosses into the field through
// TableTextFromQString only: a character a table cannot hold is refused
// with words naming it, the text kept as typed, never stored as '?'.
#ifndef QN_PLATFORM_UI_DBCTRLS_H
#define QN_PLATFORM_UI_DBCTRLS_H

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTime>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/core/types.h"
#include "platform/data/db.h"

// TDateTime (days since 30 December 1899, the fraction the time of day) and
// Qt's dates and times.
QDate DateOf(TDateTime value);
QTime TimeOf(TDateTime value);
TDateTime ToDateTime(const QDate& date, const QTime& time = QTime(0, 0));

class TTypedEdit;

// What every data-aware control has: its data source and field.
class TDBControl {
 public:
  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  TField* Field() const { return link_.Field(); }
  bool ReadOnly() const { return link_.ReadOnly(); }
  void SetReadOnly(bool on) { link_.SetReadOnly(on); }
  TFieldDataLink& DataLink() { return link_; }

 protected:
  TDBControl() = default;
  ~TDBControl() = default;
  TDBControl(const TDBControl&) = delete;
  TDBControl& operator=(const TDBControl&) = delete;
  // Unbinds the link and its handlers; every control calls it first thing
  // in its destructor, while the control is still whole.
  void Detach();
  // Writes the pending change into the field (focus leaves the control).
  // Answers false when the field refused it; the error is shown.
  bool CommitOnExit(QWidget* self);
  // The control's text for its field (TableTextFromQString). Text a table
  // cannot hold takes the focus back to the control before the refusal
  // goes on, so that a post fails with the text shown as typed.
  std::string StoredText(QWidget* self, const QString& text);
  // Leaving a text control: whether its pending text is written now. Text
  // a table cannot hold is refused when the focus moves to another field;
  // leaving for a push button (OK posts and meets the refusal there, Cancel
  // drops the text) or for another window (the refusal's own box) keeps it
  // pending, as typed.
  bool WritesOnLeave(QFocusEvent* event, const QString& text) const;
  // Binds the link to a text control: show fills it from the field when
  // the data or the link's state changes, it is read-only unless the
  // dataset edits and the field can change, write hands its text to the
  // field when the dataset asks, and a focus request focuses it.
  template <class Editor>
  void BindText(Editor* self, std::function<void()> show, std::function<void()> write) {
    self->setReadOnly(true);
    link_.OnDataChange = [show](TObject*) { show(); };
    link_.OnActiveChange = [show](TObject*) { show(); };
    link_.OnEditingChange = [this, self](TObject*) { self->setReadOnly(!link_.Editing() || !link_.CanModify()); };
    link_.OnUpdateData = [write](TObject*) { write(); };
    link_.OnFocusRequest = [self](TObject*) { self->setFocus(); };
  }
  // Binds the link to a typed edit (date, time) as BindText does; when the
  // dataset asks, text typed and not read yet is read first (quietly: the
  // value it sets is not the user's change), and text that read refuses
  // keeps the focus and fails the post with its message. Typing marks the
  // link modified.
  void BindTyped(TTypedEdit* self, std::function<void()> show, std::function<bool(std::string&)> read,
                 std::function<void()> write);
  // A typed edit's value changed: the link edits and is modified, or, when
  // the dataset cannot edit, show puts the field's value back.
  void TypedValueChanged(const std::function<void()>& show);
  // A key for a typed edit: Escape with a pending change puts the field's
  // value back, and a key that changes the text asks the link to edit first.
  // Answers whether the edit still takes the key.
  bool TypedKey(QKeyEvent* event);
  // The user changed the text: the link is modified and onChange runs;
  // nothing while the control is being filled from the field.
  void TextEdited(TObject* sender, const TNotifyEvent& onChange);
  // A key that changes the text asks the link to edit first; answers false
  // when the dataset cannot edit (the key is dropped).
  bool EditForKey();

  TFieldDataLink link_;
  bool updating_ = false;  // the control is being filled from the field
};

class TDBEdit : public QLineEdit, public TComponent, public TDBControl {
 public:
  TDBEdit(QWidget* parent, const std::string& name);
  ~TDBEdit() override;
  std::string ClassName() const override { return "TDBEdit"; }
  void SetName(const std::string& name) override;
  std::string Text() const;
  TNotifyEvent OnChange;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void DataChange();
  bool focused_ = false;
};

class TDBMemo : public QPlainTextEdit, public TComponent, public TDBControl {
 public:
  TDBMemo(QWidget* parent, const std::string& name);
  ~TDBMemo() override;
  std::string ClassName() const override { return "TDBMemo"; }
  void SetName(const std::string& name) override;
  // The text with lines joined by CR LF. The field's bytes show one
  // character each, a file name's escapes as they are, so that a line
  // written and read back is the same bytes.
  std::string Text() const;
  void SetText(const std::string& text);
  // Lines by index: reading past the last line gives "", writing there
  // does nothing. Writing marks the control modified.
  int LineCount() const;
  std::string Line(int index) const;
  void SetLine(int index, const std::string& text);
  TNotifyEvent OnChange;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void DataChange();
};

class TDBText : public QLabel, public TComponent, public TDBControl {
 public:
  TDBText(QWidget* parent, const std::string& name);
  ~TDBText() override;
  std::string ClassName() const override { return "TDBText"; }
  void SetName(const std::string& name) override;
  std::string Text() const;
};

class TDBCheckBox : public QCheckBox, public TComponent, public TDBControl {
 public:
  TDBCheckBox(QWidget* parent, const std::string& name, const std::string& caption = "");
  ~TDBCheckBox() override;
  std::string ClassName() const override { return "TDBCheckBox"; }
  void SetName(const std::string& name) override;
  // For text fields: the texts that mean checked and unchecked (the first
  // of a ";" list is written, any of them is read, without regard to case).
  std::string ValueChecked = "True";
  std::string ValueUnchecked = "False";
  // Whether a field's value reads as checked (a control grid draws the
  // other records' rows with it).
  bool IsCheckedValue(TField* field) const;

 protected:
  void nextCheckState() override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void DataChange();
};

enum TComboBoxStyle { csDropDown, csDropDownList };

class TDBComboBox : public QComboBox, public TComponent, public TDBControl {
 public:
  TDBComboBox(QWidget* parent, const std::string& name, TComboBoxStyle style = csDropDown);
  ~TDBComboBox() override;
  std::string ClassName() const override { return "TDBComboBox"; }
  void SetName(const std::string& name) override;
  void SetItems(const std::vector<std::string>& items);
  void AddItem(const std::string& item);
  std::string Text() const;

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void DataChange();
  void UserChange();
};

// Date and time edits: plain text edits whose text is the user's until the
// user is done with it. It is read whole when the focus leaves for another
// field, and when the form's action asks (ValidateEdit): a valid value
// becomes the edit's value and is shown again in the display format; text
// that is no date or time, or a date outside the range, is refused with a
// plain message, the focus back in the edit and the value unchanged.
// Leaving for a push button does not read it: the button's action does
// (OK), or drops it (Cancel). Leaving for another window (the message box,
// the drop-down calendar) does not either.
//
// The value changes by reading typed text, by picking a day on the date
// edit's drop-down calendar (the button at its end, Alt+Down or F4), and
// by the program; each change runs OnChange.
class TTypedEdit : public QLineEdit, public TComponent {
 public:
  void SetName(const std::string& name) override;
  // Reads typed text, if there is any: answers true when the value now
  // stands for the text; false after the refusal.
  bool ValidateEdit();
  // The text was typed and is not read yet.
  bool Typed() const { return typed_; }
  TNotifyEvent OnChange;

 protected:
  TTypedEdit(QWidget* parent, const std::string& name);
  // Reads the typed text into the value; on failure answers false with
  // the message to show.
  virtual bool ReadText(std::string& message) = 0;
  // Shows the value in the display format; nothing is typed afterwards.
  virtual void ShowValue() = 0;
  // The value changed (typed, picked or set): OnChange.
  virtual void ValueChanged();
  // What focusOutEvent does before the data-aware edits write the field:
  // answers false when the text was refused or left unread.
  bool CheckOnLeave(QFocusEvent* event);
  void focusOutEvent(QFocusEvent* event) override;
  void Show(const QString& text);

 private:
  bool typed_ = false;
};

class TDateEdit : public TTypedEdit {
 public:
  TDateEdit(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TDateEdit"; }
  TDateTime Date() const { return ToDateTime(date_); }
  void SetDate(TDateTime value) { setDate(DateOf(value)); }
  void SetMinDate(TDateTime value) { setMinimumDate(DateOf(value)); }
  void SetMaxDate(TDateTime value) { setMaximumDate(DateOf(value)); }
  QDate date() const { return date_; }
  // A date outside the range is brought to its nearer end; so is the value
  // when the range moves past it.
  void setDate(const QDate& date);
  QDate minimumDate() const { return min_; }
  QDate maximumDate() const { return max_; }
  void setMinimumDate(const QDate& date);
  void setMaximumDate(const QDate& date);
  // A typed year of one or two digits falls in the hundred years from this
  // one (by default those from 50 years before this year).
  void SetTwoDigitYearStart(int year) { twoDigitYearStart_ = year; }
  // The display format (Qt's date format): unless set, the suite's short
  // date format with a four-digit year, the one its grids show, whatever
  // the locale. Typed numeric dates are read in its order.
  QString displayFormat() const;
  void setDisplayFormat(const QString& format);
  // Opens the drop-down calendar on the value.
  void DropDown();

 protected:
  bool ReadText(std::string& message) override;
  void ShowValue() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString Shown(const QDate& date) const;
  QDate date_;
  QDate min_{100, 1, 1};
  QDate max_{9999, 12, 31};
  int twoDigitYearStart_;
  QString format_;
};

class TTimeEdit : public TTypedEdit {
 public:
  TTimeEdit(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TTimeEdit"; }
  TDateTime Time() const { return ToDateTime(QDate(1899, 12, 30), time_); }
  void SetTime(TDateTime value) { setTime(TimeOf(value)); }
  QTime time() const { return time_; }
  void setTime(const QTime& time);
  // The display format (Qt's time format); the locale's short time format
  // unless set.
  QString displayFormat() const;
  void setDisplayFormat(const QString& format);

 protected:
  bool ReadText(std::string& message) override;
  void ShowValue() override;

 private:
  QTime time_{0, 0};
  QString format_;
};

// The data-aware date edit: the field's date (a null field shows the
// earliest date allowed until the user picks one). Writing the field reads
// typed text first; text that is no date in range is refused there too
// (EConvertError with the refusal's text, the focus back in the edit), so
// a post never stores a date the edit does not show.
class TDBDateEdit : public TDateEdit, public TDBControl {
 public:
  TDBDateEdit(QWidget* parent, const std::string& name);
  ~TDBDateEdit() override;
  std::string ClassName() const override { return "TDBDateEdit"; }

 protected:
  void ValueChanged() override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void DataChange();
};

class TDBTimeEdit : public TTimeEdit, public TDBControl {
 public:
  TDBTimeEdit(QWidget* parent, const std::string& name);
  ~TDBTimeEdit() override;
  std::string ClassName() const override { return "TDBTimeEdit"; }

 protected:
  void ValueChanged() override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void DataChange();
};

// Binds a rich edit to a memo field. The field's text is read as rich
// text (text that is not rich text shows as plain text; damaged rich text
// shows what can be read); the edited text is written back as rich text.
// The editor is read-only unless the dataset edits and the link allows
// writing; a key that changes the text asks the link to edit first. The
// binder is a child of the editor and lives as long as it does.
class TRichEdit;
class TDBRichEditLink : public QObject, public TDBControl {
 public:
  explicit TDBRichEditLink(TRichEdit* editor);
  ~TDBRichEditLink() override;
  TRichEdit* Editor() const { return editor_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void DataChange();
  void UpdateReadOnly();
  TRichEdit* editor_;
};

// The data navigator: a row of buttons that move through and edit the
// dataset of its data source. Each button is enabled only when its action
// makes sense in the dataset's state: First and Prior away from the start,
// Next and Last away from the end, Insert when the dataset can be
// modified, Delete and Edit when it can be modified, browses and has a
// record, Post and Cancel while it edits or inserts, Refresh while it is
// open. A disabled
// navigator, or one without an open dataset, has every button disabled.
// What the navigator and the grid ask before deleting a record.
inline constexpr const char* SDeleteRecordQuestion = "Delete record?";

enum TNavigateBtn {
  nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh
};
using TButtonSet = TSet<TNavigateBtn>;
using TNavClick = std::function<void(TObject* Sender, TNavigateBtn Button)>;

class TDBNavigator : public QFrame, public TComponent {
 public:
  TDBNavigator(QWidget* parent, const std::string& name);
  ~TDBNavigator() override;
  std::string ClassName() const override { return "TDBNavigator"; }
  void SetName(const std::string& name) override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  TButtonSet VisibleButtons() const { return visible_; }
  void SetVisibleButtons(TButtonSet buttons);
  // Delete asks "Delete record?" (OK, Cancel) first.
  bool ConfirmDelete() const { return confirmDelete_; }
  void SetConfirmDelete(bool on) { confirmDelete_ = on; }
  // The buttons' hints in button order; a missing or empty entry keeps the
  // button's own hint ("First record", ...).
  TStringList& Hints() { return hints_; }
  QToolButton* Button(TNavigateBtn button) const { return buttons_[button]; }

  // Does what pressing the button does: BeforeAction, the dataset call
  // (Delete after the confirmation), OnClick. Errors reach the caller.
  void BtnClick(TNavigateBtn button);
  TNavClick BeforeAction;
  TNavClick OnClick;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  class Link;
  void UpdateButtons();
  void UpdateHints();

  std::unique_ptr<Link> link_;
  QToolButton* buttons_[nbRefresh + 1];
  TButtonSet visible_{nbFirst, nbPrior, nbNext, nbLast, nbInsert,
                      nbDelete, nbEdit, nbPost, nbCancel, nbRefresh};
  bool confirmDelete_ = true;
  TStringList hints_;
};

#endif  // QN_PLATFORM_UI_DBCTRLS_H
