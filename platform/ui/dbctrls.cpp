/*
 * Ties edit controls to dataset fields in both directions. When the data changes, DataChange
 * copies the field into the widget, with updating_ set where the widget's signals could pass for
 * typing. When the user edits, the control asks the link to edit, marks it modified, and the
 * link's update callback later writes the field, on leaving the control or when the record is
 * posted. Date and time edits keep typed text unread until one of those moments. The navigator
 * drives the dataset itself, and each control must cut its link before its widget part is
 * destroyed.
 */
#include "platform/ui/dbctrls.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QKeyEvent>
#include <QTextBlock>
#include <algorithm>
#include <cmath>

#include "platform/ui/application.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/richedit.h"
#include "platform/ui/typed_dates.h"

namespace {

// Day 0 of a TDateTime: 1.0 is 31 December 1899, and 2.5 is noon on 1 January 1900.
const QDate kDayZero(1899, 12, 30);

// A memo shows its field's bytes one character each, a file name's escapes
// too (ToQString would show the characters they stand for): what it writes
// back is then the bytes it showed, which the settings record, holding
// file names among its lines, relies on.
QString MemoBytesToQt(std::string_view text) {
  QString q(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  for (size_t i = 0; i < text.size(); ++i)
    q[static_cast<qsizetype>(i)] = QChar(Char1252ToUnicode(static_cast<unsigned char>(text[i])));
  return q;
}

QString MemoToQt(const std::string& text) {
  QString q = MemoBytesToQt(text);
  // The editor works with bare line feeds; MemoLines puts the carriage returns back on the way to
  // the field.
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return q;
}

// Line breaks as CR LF.
std::string MemoLines(const std::string& plain) {
  // Expects bare line feeds: "a\nb" becomes "a\r\nb", while a text that already has CR LF would
  // get a second CR.
  std::string out;
  out.reserve(plain.size());
  for (char c : plain) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string MemoFromQt(const QString& text) { return MemoLines(FromQString(text)); }

// The focus leaves for another field of the window, not for a push button
// (whose action reads or drops the text) nor for another window (a message
// box, a drop-down calendar: the user comes back).
bool LeavesForAnotherField(QFocusEvent* event) {
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return false;
  // When Qt delivers the focus-out event, focusWidget() is already the widget that takes the
  // focus. None at all counts as leaving for another field.
  return !qobject_cast<QPushButton*>(QApplication::focusWidget());
}

void SetObjectName(QObject* object, const std::string& name) {
  object->setObjectName(QString::fromLatin1(name.c_str()));
}

// Keys that change a text: they ask the link to edit first.
bool IsEditingKey(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)) return true;
  if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) return true;
  QString text = event->text();
  // Return, Tab and Escape carry characters below 32 and do not count here; editors that take
  // Return as text test for it themselves. Ctrl combinations such as Ctrl+A change nothing.
  return !text.isEmpty() && text[0].unicode() >= 32 && !(event->modifiers() & Qt::ControlModifier);
}

// The drop-down button's face: a small down-pointing triangle, as on a
// combo box.
QIcon DropDownArrow(const QColor& color) {
  QPixmap face(12, 12);
  face.fill(Qt::transparent);
  QPainter painter(&face);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPolygon(QPolygonF({QPointF(1.5, 4), QPointF(10.5, 4), QPointF(6, 9)}));
  return QIcon(face);
}

}  // namespace

// The date is the whole part (toward zero); the time the fraction's size.
QDate DateOf(TDateTime value) { return kDayZero.addDays(static_cast<qint64>(std::trunc(value))); }

QTime TimeOf(TDateTime value) {
  // The sign is dropped: -1.25 has the fraction 0.25 and so means 06:00 on 29 December 1899.
  double fraction = std::fabs(value - std::trunc(value));
  int ms = static_cast<int>(std::lround(fraction * 86400000.0));
  // Rounding can reach a full day, which addMSecs would wrap to 00:00 of the same date; it is held
  // at 23:59:59.999 instead.
  if (ms >= 86400000) ms = 86400000 - 1;
  return QTime(0, 0).addMSecs(ms);
}

// The inverse of DateOf and TimeOf: 29 December 1899 at 06:00 gives -1 - 0.25 = -1.25. An invalid
// time counts as midnight.
TDateTime ToDateTime(const QDate& date, const QTime& time) {
  double days = static_cast<double>(kDayZero.daysTo(date));
  double fraction = time.isValid() ? time.msecsSinceStartOfDay() / 86400000.0 : 0;
  // Before the day zero the fraction counts away from zero.
  return days < 0 ? days - fraction : days + fraction;
}

// The callbacks point into the control, so they go first; dropping the data source then cannot
// call into a control that is being destroyed. Each derived destructor calls this while its widget
// still exists.
void TDBControl::Detach() {
  link_.OnDataChange = nullptr;
  link_.OnEditingChange = nullptr;
  link_.OnUpdateData = nullptr;
  link_.OnActiveChange = nullptr;
  link_.OnFocusRequest = nullptr;
  link_.SetDataSource(nullptr);
}

// UpdateRecord runs the control's update callback. A false answer means that the error has been
// reported and the caller must leave its state as it is; without an Application the exception goes
// on to the caller.
bool TDBControl::CommitOnExit(QWidget* self) {
  bool ok = true;
  try {
    link_.UpdateRecord();
  } catch (...) {
    ok = false;
    // The field refused the text: the control keeps it and the focus.
    self->setFocus();
    if (Application)
      Application->HandleException(std::current_exception());
    else
      throw;
  }
  return ok;
}

// Raises before the caller touches the field, so a text the table cannot hold leaves the old value
// in place and stops a post.
std::string TDBControl::StoredText(QWidget* self, const QString& text) {
  try {
    return TableTextFromQString(text);
  } catch (const EConvertError&) {
    self->setFocus();
    throw;
  }
}

bool TDBControl::WritesOnLeave(QFocusEvent* event, const QString& text) const {
  // Only one case answers false: a changed text that the table would refuse, while the focus goes
  // to a push button or another window. The write then waits, so that Cancel can be pressed
  // without an error first.
  return !link_.IsModified() || LeavesForAnotherField(event) || TableTextRefusal(text).empty();
}

void TDBControl::BindTyped(TTypedEdit* self, std::function<void()> show, std::function<bool(std::string&)> read,
                           std::function<void()> write) {
  // Runs when the field is to be written. Text still unread is read into the control's value
  // first, and write then stores that value.
  BindText(self, std::move(show), [this, self, read = std::move(read), write = std::move(write)] {
    if (self->Typed()) {
      std::string message;
      // Reading sets the control's value, which calls ValueChanged; the flag keeps that from
      // asking for an edit or marking the link again in the middle of the write.
      updating_ = true;
      const bool ok = read(message);
      updating_ = false;
      if (!ok) {
        self->setFocus();
        // The exception keeps write from running and carries the reason to whoever asked for the
        // update.
        throw EConvertError(message);
      }
    }
    write();
  });
  // textEdited fires for the user's input and not for setText, so showing a value does not mark
  // the link.
  QObject::connect(self, &QLineEdit::textEdited, self, [this] {
    if (!updating_) link_.Modified();
  });
}

void TDBControl::TypedValueChanged(const std::function<void()>& show) {
  // For a value that changed as a whole, such as a day picked in the calendar. If the dataset
  // refuses to edit, show puts the field's value back.
  if (EditForKey())
    link_.Modified();
  else
    show();
}

// False means that the key is used up: Escape has dropped a pending change, or the dataset refused
// to edit. Escape with nothing pending goes on to the widget.
bool TDBControl::TypedKey(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && link_.IsModified()) {
    link_.Reset();
    return false;
  }
  return !IsEditingKey(event) || EditForKey();
}

void TDBControl::TextEdited(TObject* sender, const TNotifyEvent& onChange) {
  if (updating_) return;
  // Marked before the event runs, so the handler already finds the link modified.
  link_.Modified();
  if (onChange) GuardedCall([&] { onChange(sender); });
}

bool TDBControl::EditForKey() {
  // Stays false when Edit raises, because the assignment is then not reached.
  bool editing = false;
  GuardedCall([&] { editing = link_.Edit(); });
  return editing;
}

// ---------------------------------------------------------------------------

TDBEdit::TDBEdit(QWidget* parent, const std::string& name)
    : QLineEdit(parent), TComponent(nullptr) {
  SetName(name);
  BindText(this, [this] { DataChange(); }, [this] { link_.Field()->SetText(StoredText(this, text())); });
  QObject::connect(this, &QLineEdit::textEdited, this, [this] { TextEdited(this, OnChange); });
}

TDBEdit::~TDBEdit() { Detach(); }

void TDBEdit::SetName(const std::string& name) {
  TComponent::SetName(name);
  SetObjectName(this, name);
}

std::string TDBEdit::Text() const { return FromQString(text()); }

void TDBEdit::DataChange() {
  updating_ = true;
  TField* field = link_.Field();
  if (field) {
    // The limit is set before the text, because QLineEdit cuts a text to the limit in force. A
    // string field without a positive size gets 32767.
    if (field->DataType() == ftString) setMaxLength(field->Size() > 0 ? field->Size() : 32767);
    // While the user is in a field that can be changed, the plain text is shown instead of the
    // formatted one, so that what is edited can be read back.
    bool editText = focused_ && link_.CanModify();
    setText(ToQString(editText ? field->Text() : field->DisplayText()));
  } else {
    setText(QString());
  }
  // Read-only until the link edits; keyPressEvent asks for that before QLineEdit sees the key.
  setReadOnly(!link_.Editing() || !link_.CanModify());
  updating_ = false;
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && link_.IsModified()) {
    // Escape is used up here, so the first press undoes the typing and does not also close a
    // dialog around the control.
    link_.Reset();
    selectAll();
    return;
  }
  if (IsEditingKey(event)) {
    TField* field = link_.Field();
    std::string typed = FromQString(event->text());
    // Checks a typed character against the field, for example a letter in a number field, before
    // the dataset is put into edit mode. Pasted text does not pass this test.
    if (field && typed.size() == 1 && static_cast<unsigned char>(typed[0]) >= 32 &&
        !field->IsValidChar(typed[0])) {
      MessageBeep();
      return;
    }
    if (!EditForKey()) return;
  }
  QLineEdit::keyPressEvent(event);
}

void TDBEdit::focusInEvent(QFocusEvent* event) {
  // Set before DataChange, which picks the editable text by it. A pending change is left alone,
  // since reloading would overwrite it.
  focused_ = true;
  if (link_.CanModify() && !link_.IsModified()) DataChange();
  QLineEdit::focusInEvent(event);
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // If the write waits or fails, focused_ stays true and the text stays in its editable form.
  // Otherwise the formatted text comes back below.
  if (!WritesOnLeave(event, text()) || !CommitOnExit(this)) return;
  focused_ = false;
  if (!link_.IsModified()) DataChange();
}

// ---------------------------------------------------------------------------

TDBMemo::TDBMemo(QWidget* parent, const std::string& name)
    : QPlainTextEdit(parent), TComponent(nullptr) {
  SetName(name);
  BindText(this, [this] { DataChange(); },
           [this] { link_.Field()->SetAsString(MemoLines(StoredText(this, toPlainText()))); });
  // Unlike textEdited, textChanged also fires for setPlainText, so the updating_ flag in
  // DataChange is what separates loading from typing.
  QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] { TextEdited(this, OnChange); });
}

TDBMemo::~TDBMemo() { Detach(); }

void TDBMemo::SetName(const std::string& name) {
  TComponent::SetName(name);
  SetObjectName(this, name);
}

std::string TDBMemo::Text() const { return MemoFromQt(toPlainText()); }

// This runs without updating_, so text set by the program counts as an edit and marks the link
// modified.
void TDBMemo::SetText(const std::string& text) { setPlainText(MemoToQt(text)); }

int TDBMemo::LineCount() const {
  // An empty document still has one block, but it counts as no lines; "a\n" counts as two.
  return toPlainText().isEmpty() ? 0 : document()->blockCount();
}

std::string TDBMemo::Line(int index) const {
  if (index < 0 || index >= LineCount()) return std::string();
  return FromQString(document()->findBlockByNumber(index).text());
}

void TDBMemo::SetLine(int index, const std::string& text) {
  if (index < 0 || index >= LineCount()) return;
  QStringList lines = toPlainText().split(QChar('\n'));
  lines[index] = MemoBytesToQt(text);
  // The whole text is replaced, which also clears the undo history. A line feed inside the new
  // text would add lines and shift the later indexes.
  setPlainText(lines.join(QChar('\n')));
}

void TDBMemo::DataChange() {
  updating_ = true;
  TField* field = link_.Field();
  setPlainText(field ? MemoToQt(field->AsString()) : QString());
  setReadOnly(!link_.Editing() || !link_.CanModify());
  updating_ = false;
}

void TDBMemo::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && link_.IsModified()) {
    link_.Reset();
    return;
  }
  // Return and Enter break the line in a memo, so they need an editable record as well, though
  // IsEditingKey does not count them.
  if ((IsEditingKey(event) || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !EditForKey())
    return;
  QPlainTextEdit::keyPressEvent(event);
}

void TDBMemo::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  if (WritesOnLeave(event, toPlainText())) CommitOnExit(this);
}

// ---------------------------------------------------------------------------

TDBText::TDBText(QWidget* parent, const std::string& name) : QLabel(parent), TComponent(nullptr) {
  SetName(name);
  // Keeps Qt from reading markup in the data: "<b>" in a field is shown as it stands.
  setTextFormat(Qt::PlainText);
  auto show = [this](TObject*) {
    TField* field = link_.Field();
    setText(field ? ToQString(field->DisplayText()) : QString());
  };
  link_.OnDataChange = show;
  link_.OnActiveChange = show;
}

TDBText::~TDBText() { Detach(); }

void TDBText::SetName(const std::string& name) {
  TComponent::SetName(name);
  SetObjectName(this, name);
}

std::string TDBText::Text() const { return FromQString(text()); }

// ---------------------------------------------------------------------------

namespace {

// The first entry of a ";" list.
std::string FirstOf(const std::string& list) { return list.substr(0, list.find(';')); }

// Compares whole entries without regard to case: "Y;Yes" contains "yes" but not "ye".
bool InList(const std::string& list, const std::string& value) {
  QString v = ToQString(value);
  for (const QString& entry : ToQString(list).split(QChar(';')))
    if (entry.compare(v, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

TDBCheckBox::TDBCheckBox(QWidget* parent, const std::string& name, const std::string& caption)
    : QCheckBox(ToQString(caption), parent), TComponent(nullptr) {
  SetName(name);
  link_.OnDataChange = [this](TObject*) { DataChange(); };
  link_.OnActiveChange = [this](TObject*) { DataChange(); };
  link_.OnUpdateData = [this](TObject*) {
    TField* field = link_.Field();
    // Several texts may stand for one state, but the first is the one written: with ValueChecked
    // "Y;1" both read as ticked, and ticking stores "Y".
    if (field->DataType() == ftBoolean)
      field->SetAsBoolean(isChecked());
    else
      field->SetText(FirstOf(isChecked() ? ValueChecked : ValueUnchecked));
  };
  link_.OnFocusRequest = [this](TObject*) { setFocus(); };
}

TDBCheckBox::~TDBCheckBox() { Detach(); }

void TDBCheckBox::SetName(const std::string& name) {
  TComponent::SetName(name);
  SetObjectName(this, name);
}

// Null counts as unticked. The control grid also calls this, for records other than the current
// one.
bool TDBCheckBox::IsCheckedValue(TField* field) const {
  if (!field || field->IsNull()) return false;
  return field->DataType() == ftBoolean ? field->AsBoolean() : InList(ValueChecked, field->Text());
}

// setChecked does not go through nextCheckState, so loading a record does not mark the link
// modified.
void TDBCheckBox::DataChange() { setChecked(IsCheckedValue(link_.Field())); }

void TDBCheckBox::nextCheckState() {
  bool editing = false;
  // The edit is asked for before the box changes, so a refusal leaves the tick as it was, and a
  // reload caused by entering edit mode cannot undo the click.
  GuardedCall([&] { editing = link_.Edit(); });
  if (!editing) return;
  QCheckBox::nextCheckState();
  link_.Modified();
}

void TDBCheckBox::focusOutEvent(QFocusEvent* event) {
  QCheckBox::focusOutEvent(event);
  // A tick cannot be unstorable text, so there is no WritesOnLeave test as in the text controls.
  CommitOnExit(this);
}

// ---------------------------------------------------------------------------

TDBComboBox::TDBComboBox(QWidget* parent, const std::string& name, TComboBoxStyle style)
    : QComboBox(parent), TComponent(nullptr) {
  SetName(name);
  setEditable(style == csDropDown);
  link_.OnDataChange = [this](TObject*) { DataChange(); };
  link_.OnActiveChange = [this](TObject*) { DataChange(); };
  link_.OnUpdateData = [this](TObject*) { link_.Field()->SetText(StoredText(this, currentText())); };
  link_.OnFocusRequest = [this](TObject*) { setFocus(); };
  // activated reports choices of the user, not index changes made by the program. Typing is
  // reported by the inner line edit, which exists just for the editable style.
  QObject::connect(this, qOverload<int>(&QComboBox::activated), this, [this] { UserChange(); });
  if (lineEdit())
    QObject::connect(lineEdit(), &QLineEdit::textEdited, this, [this] { UserChange(); });
}

TDBComboBox::~TDBComboBox() { Detach(); }

void TDBComboBox::SetName(const std::string& name) {
  TComponent::SetName(name);
  SetObjectName(this, name);
}

void TDBComboBox::SetItems(const std::vector<std::string>& items) {
  updating_ = true;
  // Emptying and filling the list moves the selection, so DataChange afterwards selects the
  // field's value again.
  clear();
  for (const std::string& item : items) addItem(ToQString(item));
  updating_ = false;
  DataChange();
}

void TDBComboBox::AddItem(const std::string& item) {
  updating_ = true;
  addItem(ToQString(item));
  updating_ = false;
}

std::string TDBComboBox::Text() const { return FromQString(currentText()); }

void TDBComboBox::DataChange() {
  updating_ = true;
  TField* field = link_.Field();
  QString value = field ? ToQString(field->Text()) : QString();
  if (isEditable()) {
    setEditText(value);
  } else {
    // findText answers -1 for a value that is not in the list, and the box then shows no
    // selection. The editable style shows such a value as text.
    setCurrentIndex(findText(value));
  }
  updating_ = false;
}

void TDBComboBox::UserChange() {
  if (updating_) return;
  bool editing = false;
  GuardedCall([&] { editing = link_.Edit(); });
  if (!editing) {
    // The box already shows the new choice by now, so a refused edit has to be undone by loading
    // the field again.
    DataChange();
    return;
  }
  link_.Modified();
}

void TDBComboBox::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  if (WritesOnLeave(event, currentText())) CommitOnExit(this);
}

// ---------------------------------------------------------------------------

TTypedEdit::TTypedEdit(QWidget* parent, const std::string& name) : QLineEdit(parent), TComponent(nullptr) {
  SetName(name);
  // Marks text that is not yet turned into a value. Show clears the mark, so typed_ stays true
  // from the first keystroke until a value is shown.
  QObject::connect(this, &QLineEdit::textEdited, this, [this] { typed_ = true; });
}

void TTypedEdit::SetName(const std::string& name) {
  TComponent::SetName(name);
  SetObjectName(this, name);
}

void TTypedEdit::Show(const QString& text) {
  typed_ = false;
  setText(text);
}

void TTypedEdit::ValueChanged() {
  if (OnChange) GuardedCall([this] { OnChange(this); });
}

// Shows a value that was read in its standard form. After a failure typed_ stays set, so the same
// text is tested again at the next attempt.
bool TTypedEdit::ValidateEdit() {
  if (!typed_) return true;
  std::string message;
  if (ReadText(message)) {
    ShowValue();
    return true;
  }
  MessageDlg(message, mtWarning, mbOK);
  setFocus();
  selectAll();
  return false;
}

// True tells a data-aware edit that it may write its field; false means that the typed text is
// still unread, either put off or refused.
bool TTypedEdit::CheckOnLeave(QFocusEvent* event) {
  if (!typed_) return true;
  // A push button's action reads the text (OK) or drops it (Cancel);
  // refusing here would keep the user from cancelling.
  if (!LeavesForAnotherField(event)) return false;
  return ValidateEdit();
}

void TTypedEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  CheckOnLeave(event);
}

// The start year for two-digit years is fixed at construction: an edit created in 2030 gets 1980.
TDateEdit::TDateEdit(QWidget* parent, const std::string& name)
    : TTypedEdit(parent, name), date_(2000, 1, 1), twoDigitYearStart_(QDate::currentDate().year() - 50) {
  QAction* drop = addAction(DropDownArrow(palette().color(QPalette::Text)), QLineEdit::TrailingPosition);
  drop->setObjectName(QStringLiteral("DropDown"));
  QObject::connect(drop, &QAction::triggered, this, [this] { DropDown(); });
  ShowValue();
}

void TDateEdit::setDate(const QDate& date) {
  if (!date.isValid()) return;
  // Out-of-range dates are pulled to the nearest limit, not refused: with a maximum of 31 December
  // 2020, a day in 2021 becomes that day.
  const QDate d = std::clamp(date, min_, max_);
  const bool changed = d != date_;
  date_ = d;
  // Shown even when the date is the same, which replaces typed text with the standard form and
  // clears typed_. ValueChanged comes last, so handlers see the new date.
  ShowValue();
  if (changed) ValueChanged();
}

void TDateEdit::setMinimumDate(const QDate& date) {
  if (!date.isValid()) return;
  min_ = date;
  // The limit set last wins and takes the other with it, which keeps min_ <= max_ as std::clamp
  // requires.
  if (max_ < min_) max_ = min_;
  if (date_ < min_) setDate(min_);
}

void TDateEdit::setMaximumDate(const QDate& date) {
  if (!date.isValid()) return;
  max_ = date;
  if (min_ > max_) min_ = max_;
  if (date_ > max_) setDate(max_);
}

QString TDateEdit::displayFormat() const { return format_.isEmpty() ? SuiteShortDateFormat() : format_; }

void TDateEdit::setDisplayFormat(const QString& format) {
  format_ = format;
  ShowValue();
}

QString TDateEdit::Shown(const QDate& date) const { return locale().toString(date, displayFormat()); }

void TDateEdit::ShowValue() { Show(Shown(date_)); }

bool TDateEdit::ReadText(std::string& message) {
  const QString typed = text().trimmed();
  QDate read;
  if (!ReadTypedDate(typed, displayFormat(), locale(), twoDigitYearStart_, read)) {
    message = "'" + FromQString(typed) + "' is not a valid date";
    return false;
  }
  // Typed dates outside the limits are refused with a message, whereas setDate would quietly
  // change them.
  if (read < min_ || read > max_) {
    message = "'" + FromQString(typed) + "' is not a date from " + FromQString(Shown(min_)) + " to " +
              FromQString(Shown(max_));
    return false;
  }
  setDate(read);
  return true;
}

void TDateEdit::DropDown() {
  if (isReadOnly() || !isEnabled()) return;
  auto* calendar = new QCalendarWidget(this);
  calendar->setWindowFlags(Qt::Popup);
  // Each opening makes a new calendar, which is deleted once it closes.
  calendar->setAttribute(Qt::WA_DeleteOnClose);
  calendar->setObjectName(QStringLiteral("Calendar"));
  calendar->setDateRange(min_, max_);
  calendar->setSelectedDate(date_);
  QObject::connect(calendar, &QCalendarWidget::clicked, this, [this, calendar](const QDate& day) {
    // The popup closes first, so handlers run by setDate do not work under an open popup. When
    // clicked and activated both arrive for one day, the second changes nothing.
    calendar->close();
    setDate(day);
  });
  QObject::connect(calendar, &QCalendarWidget::activated, this, [this, calendar](const QDate& day) {
    calendar->close();
    setDate(day);
  });
  calendar->move(mapToGlobal(QPoint(0, height())));
  calendar->show();
  // This focus reason is one that LeavesForAnotherField lets pass, so opening the calendar does
  // not complain about half-typed text.
  calendar->setFocus(Qt::PopupFocusReason);
}

void TDateEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F4 || (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier))) {
    DropDown();
    return;
  }
  TTypedEdit::keyPressEvent(event);
}

TTimeEdit::TTimeEdit(QWidget* parent, const std::string& name) : TTypedEdit(parent, name) { ShowValue(); }

void TTimeEdit::setTime(const QTime& time) {
  if (!time.isValid()) return;
  const bool changed = time != time_;
  time_ = time;
  ShowValue();
  if (changed) ValueChanged();
}

QString TTimeEdit::displayFormat() const {
  // An empty format follows the locale's short time format, looked up at each call.
  return format_.isEmpty() ? locale().timeFormat(QLocale::ShortFormat) : format_;
}

void TTimeEdit::setDisplayFormat(const QString& format) {
  format_ = format;
  ShowValue();
}

void TTimeEdit::ShowValue() { Show(locale().toString(time_, displayFormat())); }

bool TTimeEdit::ReadText(std::string& message) {
  const QString typed = text().trimmed();
  QTime read;
  // Unlike the date, the time is read by the locale alone; the display format is not passed on.
  if (!ReadTypedTime(typed, locale(), read)) {
    message = "'" + FromQString(typed) + "' is not a valid time";
    return false;
  }
  setTime(read);
  return true;
}

// The data-aware edits: what the user types marks the link modified; the
// field is written when the focus leaves for another field once the text
// is read, and when the dataset asks (post), which reads it first.

TDBDateEdit::TDBDateEdit(QWidget* parent, const std::string& name) : TDateEdit(parent, name) {
  BindTyped(
      this, [this] { DataChange(); }, [this](std::string& message) { return ReadText(message); },
      [this] { link_.Field()->SetAsDateTime(Date()); });
}

TDBDateEdit::~TDBDateEdit() { Detach(); }

void TDBDateEdit::ValueChanged() {
  // updating_ is set while a record is loaded and while text is read for a write, so neither
  // reports OnChange nor asks for an edit.
  if (updating_) return;
  TDateEdit::ValueChanged();
  TypedValueChanged([this] { DataChange(); });
}

void TDBDateEdit::DataChange() {
  updating_ = true;
  TField* field = link_.Field();
  if (field && !field->IsNull())
    setDate(DateOf(field->AsDateTime()));
  else
    setDate(minimumDate());
  // setDate returns early on an invalid date; this call still drops the typed text in that case.
  ShowValue();
  setReadOnly(!link_.Editing() || !link_.CanModify());
  updating_ = false;
}

void TDBDateEdit::keyPressEvent(QKeyEvent* event) {
  if (TypedKey(event)) TDateEdit::keyPressEvent(event);
}

void TDBDateEdit::focusOutEvent(QFocusEvent* event) {
  // Goes past the handler of TTypedEdit, which would check the text a first time and could show
  // its message twice.
  QLineEdit::focusOutEvent(event);
  if (CheckOnLeave(event)) CommitOnExit(this);
}

TDBTimeEdit::TDBTimeEdit(QWidget* parent, const std::string& name) : TTimeEdit(parent, name) {
  BindTyped(
      this, [this] { DataChange(); }, [this](std::string& message) { return ReadText(message); },
      [this] { link_.Field()->SetAsDateTime(Time()); });
}

TDBTimeEdit::~TDBTimeEdit() { Detach(); }

void TDBTimeEdit::ValueChanged() {
  // As in the date edit, loading a record and reading text for a write stay silent.
  if (updating_) return;
  TTimeEdit::ValueChanged();
  TypedValueChanged([this] { DataChange(); });
}

void TDBTimeEdit::DataChange() {
  updating_ = true;
  TField* field = link_.Field();
  // The date part of the field is dropped, and null is shown as midnight.
  setTime(field && !field->IsNull() ? TimeOf(field->AsDateTime()) : QTime(0, 0));
  ShowValue();
  setReadOnly(!link_.Editing() || !link_.CanModify());
  updating_ = false;
}

void TDBTimeEdit::keyPressEvent(QKeyEvent* event) {
  if (TypedKey(event)) TTimeEdit::keyPressEvent(event);
}

void TDBTimeEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (CheckOnLeave(event)) CommitOnExit(this);
}

// ---------------------------------------------------------------------------

namespace {

struct TNavButtonLook {
  const char* name;
  const char16_t* glyph;
  const char* hint;
};

// In the order of TNavigateBtn, because the index of an entry is cast to the button it stands for.
const TNavButtonLook kNavButtons[nbRefresh + 1] = {
    {"First", u"|\u25C0", "First record"},   {"Prior", u"\u25C0", "Prior record"},
    {"Next", u"\u25B6", "Next record"},      {"Last", u"\u25B6|", "Last record"},
    {"Insert", u"+", "Insert record"},       {"Delete", u"\u2212", "Delete record"},
    {"Edit", u"\u25B2", "Edit record"},      {"Post", u"\u2714", "Post edit"},
    {"Cancel", u"\u2718", "Cancel edit"},    {"Refresh", u"\u21BB", "Refresh data"},
};

}  // namespace

// Listens for whatever can change which buttons make sense: opening and closing, moving between
// records, and entering or leaving edit mode.
class TDBNavigator::Link : public TDataLink {
 public:
  explicit Link(TDBNavigator& navigator) : navigator_(navigator) {}
  std::string ClassName() const override { return "TNavDataLink"; }

 protected:
  void ActiveChanged() override { navigator_.UpdateButtons(); }
  void DataSetChanged() override { navigator_.UpdateButtons(); }
  void EditingChanged() override { navigator_.UpdateButtons(); }

 private:
  TDBNavigator& navigator_;
};

TDBNavigator::TDBNavigator(QWidget* parent, const std::string& name)
    : QFrame(parent), TComponent(nullptr), link_(std::make_unique<Link>(*this)) {
  SetName(name);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i <= nbRefresh; ++i) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(kNavButtons[i].name));
    button->setText(QString::fromUtf16(kNavButtons[i].glyph));
    // A click leaves the focus in the field being edited, so pressing Cancel does not first write
    // the text it is meant to drop.
    button->setFocusPolicy(Qt::NoFocus);
    auto which = static_cast<TNavigateBtn>(i);
    QObject::connect(button, &QToolButton::clicked, this,
                     [this, which] { GuardedCall([&] { BtnClick(which); }); });
    layout->addWidget(button);
    buttons_[i] = button;
  }
  hints_.OnChange = [this](TObject*) { UpdateHints(); };
  UpdateHints();
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
  // Both sources of callbacks are cut while the buttons still exist; the base class deletes those
  // later.
  hints_.OnChange = nullptr;
  link_->SetDataSource(nullptr);
}

void TDBNavigator::SetName(const std::string& name) {
  TComponent::SetName(name);
  SetObjectName(this, name);
}

TDataSource* TDBNavigator::DataSource() const { return link_->DataSource(); }

void TDBNavigator::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(TButtonSet buttons) {
  visible_ = buttons;
  for (int i = 0; i <= nbRefresh; ++i)
    buttons_[i]->setHidden(!buttons.Contains(static_cast<TNavigateBtn>(i)));
}

void TDBNavigator::UpdateHints() {
  for (int i = 0; i <= nbRefresh; ++i) {
    // Missing or empty entries fall back to the standard hint: a list with one line changes the
    // first button alone.
    std::string hint = i < hints_.Count() ? hints_[i] : std::string();
    buttons_[i]->setToolTip(ToQString(hint.empty() ? kNavButtons[i].hint : hint));
  }
}

void TDBNavigator::UpdateButtons() {
  TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
  // False without an active dataset, and each later test starts with it, directly or through
  // canModify, so a null ds is not used.
  bool on = ds && isEnabled();
  bool up = on && !ds->Bof();
  bool down = on && !ds->Eof();
  bool canModify = on && ds->CanModify();
  bool editing = on && link_->Editing();
  bool enabled[nbRefresh + 1] = {
      up, up, down, down,
      canModify,                                // Insert
      canModify && !editing && !ds->IsEmpty(),  // Delete
      canModify && !editing && !ds->IsEmpty(),  // Edit
      canModify && editing,                     // Post
      canModify && editing,                     // Cancel
      on,                                       // Refresh
  };
  for (int i = 0; i <= nbRefresh; ++i) buttons_[i]->setEnabled(enabled[i]);
}

void TDBNavigator::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // UpdateButtons takes the navigator's own enabled state into account, so it must run again when
  // that changes.
  if (event->type() == QEvent::EnabledChange) UpdateButtons();
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
  if (!ds) return;
  // An exception raised here or by the action ends the call before OnClick, so OnClick reports
  // completed actions. Declining the delete question skips it too.
  if (BeforeAction) BeforeAction(this, button);
  switch (button) {
    case nbFirst: ds->First(); break;
    case nbPrior: ds->Prior(); break;
    case nbNext: ds->Next(); break;
    case nbLast: ds->Last(); break;
    case nbInsert: ds->Insert(); break;
    case nbDelete:
      if (confirmDelete_ &&
          MessageDlg(SDeleteRecordQuestion, mtConfirmation, mbOKCancel) != mrOk)
        return;
      ds->Delete();
      break;
    case nbEdit: ds->Edit(); break;
    case nbPost: ds->Post(); break;
    case nbCancel: ds->Cancel(); break;
    case nbRefresh: ds->Refresh(); break;
  }
  if (OnClick) OnClick(this, button);
}

// ---------------------------------------------------------------------------

TDBRichEditLink::TDBRichEditLink(TRichEdit* editor) : QObject(editor), editor_(editor) {
  editor_->SetReadOnly(true);
  link_.OnDataChange = [this](TObject*) { DataChange(); };
  link_.OnActiveChange = [this](TObject*) { DataChange(); };
  // Entering or leaving edit mode changes the read-only state without loading the text again.
  link_.OnEditingChange = [this](TObject*) { UpdateReadOnly(); };
  link_.OnUpdateData = [this](TObject*) {
    std::string rtf;
    // The editor hands over the RTF in pieces, each with its length, and they are joined before
    // the field is set once.
    editor_->StreamOut(SF_RTF, [&rtf](const char* buffer, int32_t count) {
      rtf.append(buffer, static_cast<size_t>(count));
    });
    link_.Field()->SetAsString(rtf);
  };
  link_.OnFocusRequest = [this](TObject*) { editor_->setFocus(); };
  QObject::connect(editor_, &QTextEdit::textChanged, this, [this] {
    if (!updating_) link_.Modified();
  });
  editor_->installEventFilter(this);
}

// May run as a child of an editor that is already being destroyed, so the callbacks that use
// editor_ have to go before the source is dropped.
TDBRichEditLink::~TDBRichEditLink() { Detach(); }

void TDBRichEditLink::UpdateReadOnly() {
  editor_->SetReadOnly(!link_.Editing() || !link_.CanModify());
}

void TDBRichEditLink::DataChange() {
  updating_ = true;
  TField* field = link_.Field();
  const std::string text = field ? field->AsString() : std::string();
  size_t at = 0;
  try {
    editor_->StreamIn(SF_RTF, [&](char* buffer, int32_t requested) {
      // Each request gets at most what is left: 10000 bytes asked for in blocks of 4096 go out as
      // 4096, 4096, 1808 and then 0, which marks the end.
      size_t n = std::min(text.size() - at, static_cast<size_t>(requested));
      text.copy(buffer, n, at);
      at += n;
      return static_cast<int32_t>(n);
    });
  } catch (...) {
    // If the flag stayed set after a failed load, later typing would no longer mark the link
    // modified.
    updating_ = false;
    throw;
  }
  editor_->SetModified(false);
  UpdateReadOnly();
  updating_ = false;
}

bool TDBRichEditLink::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape && link_.IsModified()) {
        link_.Reset();
        return true;
      }
      // Tab counts as text just when the editor takes tabs; otherwise it moves the focus and must
      // not start an edit.
      if (IsEditingKey(key) || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
          (key->key() == Qt::Key_Tab && editor_->WantTabs())) {
        bool editing = false;
        GuardedCall([&] { editing = link_.Edit(); });
        // Answering true keeps the key from the editor, so a record that cannot be edited stays
        // unchanged on screen.
        if (!editing) return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      // The event still goes on to the editor afterwards, as the filter does not use it up.
      CommitOnExit(editor_);
    }
  }
  return QObject::eventFilter(watched, event);
}
