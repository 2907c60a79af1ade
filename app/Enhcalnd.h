// Month grids. TBaseCalendar shows one month as 7 columns and 7 rows: a
// header row of weekday names (column 0 is StartOfWeek) and six week rows
// of day numbers; the current cell is the calendar date's day. Cells
// without a day cannot be selected, nor can any cell while ReadOnly, nor
// the first and last column with BlockWeekends. Setting the bounds snaps
// the grid to whole cells.
//
// TStringsCalendar keeps a list of texts per cell (created on demand,
// drawn line by line under the day number) and takes texts dropped on a
// day. Each list has one owner, the grid: setting a cell's list frees the
// list it had.
#ifndef QN_APP_ENHCALND_H
#define QN_APP_ENHCALND_H

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/core/types.h"
#include "platform/ui/grids.h"

using TDateChangeEvent = std::function<void(TObject* Sender, TDateTime NewDate)>;
using TMonthChangeEvent = std::function<void(TObject* Sender, int Month)>;
using TYearChangeEvent = std::function<void(TObject* Sender, int Year)>;

// Listeners told (with the grid) after every rearrangement.
class TEventList {
 public:
  int Add(TNotifyEvent listener);
  void Delete(int index);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  void CallAll(TObject* sender) const;

 private:
  std::vector<TNotifyEvent> items_;
};

class TBaseCalendar : public TCustomGrid {
 public:
  TBaseCalendar(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TBaseCalendar"; }

  TDateTime CalendarDate() const { return date_; }
  // A different date is stored and the grid rearranged.
  void SetCalendarDate(TDateTime date);
  // 1 year, 2 month, 3 day.
  int DateElement(int index) const;
  // Ignored for v < 1, a month above 12, a day above this month's length
  // and a year above 9999; the day is cut to the new month's length.
  void SetDateElement(int index, int value);
  int Year() const { return DateElement(1); }
  void SetYear(int v) { SetDateElement(1, v); }
  int Month() const { return DateElement(2); }
  void SetMonth(int v) { SetDateElement(2, v); }
  int Day() const { return DateElement(3); }
  void SetDay(int v) { SetDateElement(3, v); }
  int DaysThisMonth() const;
  int MonthOffset() const { return monthOffset_; }

  int StartOfWeek() const { return startOfWeek_; }
  void SetStartOfWeek(int day);
  // The weekday headers, Sunday first, in the interface language; while
  // none are given (an empty first name) the locale's short day names.
  void SetDayNames(const std::array<std::string, 7>& names);
  bool FixedHeader() const { return fixedHeader_; }
  void SetFixedHeader(bool on);
  bool BlockWeekends() const { return blockWeekends_; }
  void SetBlockWeekends(bool on);
  TColor BlockedColor() const { return blockedColor_; }
  void SetBlockedColor(TColor color);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on) { readOnly_ = on; }

  // Row 0: the short day name; other rows: the day number or "".
  std::string CellText(int col, int row) const;
  TEventList& Listeners() { return listeners_; }

  TDateChangeEvent OnDateChange;
  TMonthChangeEvent OnMonthChange;  // declared; nothing fires it
  TYearChangeEvent OnYearChange;    // declared; nothing fires it

  void SetBounds(int left, int top, int width, int height) override;

  virtual int DaysPerMonth(int year, int month) const;
  virtual bool IsLeapYear(int year) const;
  virtual void UpdateCalendar();

 protected:
  void Loaded() override;
  void Click() override;
  void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;
  bool SelectCell(int col, int row) override;
  bool Updating() const { return updating_; }

 private:
  TDateTime date_;
  int monthOffset_ = 0;
  bool updating_ = false;
  int startOfWeek_ = 0;
  std::array<std::string, 7> dayNames_;
  bool fixedHeader_ = true;
  bool blockWeekends_ = false;
  TColor blockedColor_ = RGB(128, 128, 128);
  bool readOnly_ = false;
  TEventList listeners_;
};

// Value: the cell's list on entry; a different list given back becomes the
// cell's (the grid owns it from then on and frees the one it had).
using TNeedStringsEvent = std::function<void(TObject* Sender, int ACol, int ARow, TDateTime ADate,
                                             TStrings*& Value)>;
using TDroppedCellEvent =
    std::function<void(TObject* Sender, int ACol, int ARow, std::string& Value)>;
using TCellDragOverEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y,
                                              TDragState State, bool& Accept)>;

class TStringsCalendar : public TBaseCalendar {
 public:
  TStringsCalendar(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TStringsCalendar"; }

  // Frees every cell's list, then rearranges.
  void ClearStrings();

  // The cell's list or nullptr.
  virtual TStrings* GetCellStrings(int col, int row) const;
  // The grid takes list over (nullptr: none) and frees the list the cell
  // had, unless it is the same one.
  virtual void SetCellStrings(int col, int row, TStrings* list);
  // Appends s to the cell, or with day != 0 to that day's cell; nothing
  // while rearranging, when ReadOnly or for a cell without text.
  virtual void AddString(int col, int row, const std::string& s, int day);

  TNeedStringsEvent OnNeedStrings;
  TDroppedCellEvent OnDroppedCell;
  TCellDragOverEvent OnCellDragOver;

 protected:
  void DrawCell(int col, int row, const TRect& rect, TGridDrawState state) override;

 private:
  std::array<std::array<std::unique_ptr<TStrings>, 7>, 7> cells_;
};

#endif  // QN_APP_ENHCALND_H
