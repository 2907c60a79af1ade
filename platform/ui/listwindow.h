// The list window of the classic list view control: items in four views
// (large icons, report rows with columns, small icons, a list in columns),
// whose texts and images the owner gives on demand, each item with its
// selected, focused, drop-highlighted and checked states and a state image;
// a header with captions, widths, alignments and a bitmap per column; a
// label editor; and scroll bars that the owner may run itself. Every
// notification of the system control is a virtual call here.
//
// The window itself never reads data: an item is a position, and the texts
// come from GetItemText while the window paints.
#ifndef QN_PLATFORM_UI_LISTWINDOW_H
#define QN_PLATFORM_UI_LISTWINDOW_H

#include <QAbstractScrollArea>
#include <QImage>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/data/db.h"
#include "platform/ui/canvas.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphctrls.h"

class QHeaderView;
class QLineEdit;
class QStandardItemModel;

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
enum TIconArrangement { iaTop, iaLeft };

// Item state bits, as the notifications carry them.
inline constexpr unsigned lvisFocused = 0x1, lvisSelected = 0x2, lvisDropHilited = 0x8,
                          lvisChecked = 0x2000;

// The list window's own image list: images of one size, drawn by index,
// which the field-picture mode replaces and reorders one by one.
class TListImageList {
 public:
  TListImageList(int width, int height) : width_(width), height_(height) {}
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Resizing empties the list.
  void SetSize(int width, int height);
  int Count() const { return static_cast<int>(images_.size()); }
  int Add(const QImage& image);
  void Replace(int index, const QImage& image);
  void Delete(int index);
  void Insert(int index, const QImage& image);
  void Clear() { images_.clear(); }
  const QImage& Image(int index) const { return images_.at(static_cast<size_t>(index)); }

 private:
  int width_, height_;
  std::vector<QImage> images_;
};

// A report cell's text stands this many pixels inside the cell on either
// side: a column shows a text whole when it is as wide as the text and
// twice this.
inline constexpr int kListCellTextInset = 2;

struct TListColumnInfo {
  std::string Caption;
  int Width = 50;
  TAlignment Alignment = taLeftJustify;
  // A bitmap beside the caption (none when null), on the right or left.
  QImage Bitmap;
  bool BitmapOnRight = true;
};

class TListWindow : public QAbstractScrollArea, public TComponent {
 public:
  TListWindow(QWidget* parent, const std::string& name);
  ~TListWindow() override;
  std::string ClassName() const override { return "TListWindow"; }
  void SetName(const std::string& name) override;

  TViewStyle WindowViewStyle() const { return viewStyle_; }
  void SetWindowViewStyle(TViewStyle style);
  TIconArrangement WindowArrangement() const { return arrangement_; }
  void SetWindowArrangement(TIconArrangement a);
  bool CheckBoxes() const { return checkBoxes_; }
  // Switching check boxes on or off resets every box.
  void SetCheckBoxes(bool on);
  bool WindowMultiSelect() const { return multiSelect_; }
  void SetWindowMultiSelect(bool on) { multiSelect_ = on; }
  bool EditLabels() const { return editLabels_; }
  void SetEditLabels(bool on) { editLabels_ = on; }
  bool HeaderVisible() const;
  void SetHeaderVisible(bool on);
  // The extended styles of the report view and of hot tracking.
  // Grid lines: every cell of the report view framed in silver.
  bool GridLines() const { return gridLines_; }
  void SetGridLines(bool on) { gridLines_ = on; viewport()->update(); }
  // Full-row select: a selected row is highlighted across all its cells and
  // a click anywhere on the row hits it; without it only the first column
  // is highlighted and hit, as the class library's control does.
  bool FullRowSelect() const { return fullRowSelect_; }
  void SetFullRowSelect(bool on) { fullRowSelect_ = on; viewport()->update(); }
  // Track select: the item under the resting mouse is selected (and
  // focused) once the mouse has stayed on it for the hover time.
  bool TrackSelect() const { return trackSelect_; }
  void SetTrackSelect(bool on);
  // Header drag and drop: the user reorders the report columns by dragging
  // their header items; the cells are drawn in the header's order.
  bool HeaderDragDrop() const;
  void SetHeaderDragDrop(bool on);
  // Sub-item images: the report view's other columns draw the image that
  // GetItemImage gives for the cell; without it only the first column has one.
  bool SubItemImages() const { return subItemImages_; }
  void SetSubItemImages(bool on) { subItemImages_ = on; viewport()->update(); }
  // How long the mouse rests on an item before track select takes it.
  static constexpr int kHoverTimeMs = 400;
  TListImageList* NormalImages() const { return normalImages_; }
  void SetNormalImages(TListImageList* list) { normalImages_ = list; viewport()->update(); }
  TListImageList* SmallImagesList() const { return smallImages_; }
  void SetSmallImagesList(TListImageList* list) { smallImages_ = list; viewport()->update(); }
  TListImageList* StateImagesList() const { return stateImages_; }
  void SetStateImagesList(TListImageList* list) { stateImages_ = list; viewport()->update(); }
  TFont& Font() { return font_; }
  TColor Color() const { return color_; }
  void SetColor(TColor c) { color_ = c; viewport()->update(); }

  // Items (positions; texts and images on demand).
  int ItemCount() const { return static_cast<int>(items_.size()); }
  void InsertItem(int index);
  int AddItem() { InsertItem(ItemCount()); return ItemCount() - 1; }
  void DeleteItem(int index);
  void DeleteAllItems();
  unsigned ItemState(int index) const;
  // Sets the bits of mask to those of state; raises the changing and
  // changed notifications when something differs.
  void SetItemState(int index, unsigned state, unsigned mask);
  bool Selected(int index) const { return (ItemState(index) & lvisSelected) != 0; }
  bool Checked(int index) const { return (ItemState(index) & lvisChecked) != 0; }
  int StateIndex(int index) const;
  void SetStateIndex(int index, int stateIndex);
  int FocusedItem() const;
  int SelectedCount() const;
  // Whole items that fit in the client area (report and list: rows per
  // column times whole columns; icons: per visible rows).
  int ItemsPerPage() const;
  TRect ItemRect(int index) const;
  // The cell of a column (logical index) in the report view, where the
  // header's order puts it; the item's rectangle in the other views.
  TRect SubItemRect(int index, int column) const;
  // The item hit at a point (viewport coordinates); -1 when none. In the
  // report view without full-row select only the first column hits.
  int ItemAt(int x, int y) const;
  // The item track select is about to take (-1 none).
  int HotItem() const { return hotItem_; }
  void EnsureVisible(int index);
  void RedrawItems(int first, int last);
  // Suspends painting (the owner refills).
  void SetRedraw(bool on);
  // The first item shown when the window scrolls itself.
  int TopIndex() const { return topIndex_; }

  // Columns of the report view.
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  void InsertColumn(int index, const TListColumnInfo& info);
  void DeleteColumn(int index);
  void SetColumn(int index, const TListColumnInfo& info);
  TListColumnInfo Column(int index) const;
  int ColumnWidth(int index) const;
  QHeaderView* Header() const { return header_; }

  // The label editor (nullptr unless editing).
  QLineEdit* LabelEditor() const { return labelEditor_; }
  void EditLabel(int index);
  void EndLabelEdit(bool accept);

  // The owner runs the vertical (or horizontal) scroll bar when this
  // answers true for it; the window scrolls itself otherwise.
  virtual bool OwnerScrolls(Qt::Orientation) const { return false; }

 protected:
  // Notifications.
  virtual std::string GetItemText(int item, int subItem) = 0;
  // The text a cell of the report view shows: GetItemText's unless an
  // owner shows more than Windows-1252 holds.
  virtual QString GetItemShownText(int item, int subItem);
  virtual int GetItemImage(int item, int subItem);
  virtual bool ItemChanging(int item, unsigned oldState, unsigned newState);
  virtual void ItemChanged(int item, unsigned oldState, unsigned newState);
  // Answers false to refuse the edit; text is the editor's starting text
  // and maxLength its limit (0: none).
  virtual bool BeginLabelEdit(int item, std::string& text, int& maxLength);
  // accepted: the editor's text; else nullptr.
  virtual void EndLabelEditNotify(int item, const std::string* text);
  // A character typed into the label editor; answer false to swallow it.
  virtual bool LabelEditChar(char c);
  virtual void BeginDrag(int item, const QPoint& at);
  virtual void ColumnClicked(int column);
  virtual void ItemClick(int item);
  virtual void ItemRightClick(int item, const QPoint& at);
  virtual bool IsCustomDrawnItem() const { return false; }
  virtual void CustomDrawItem(int item, TFont& font, TColor& textColor, TColor& bkColor);
  // A scroll bar action the owner runs (see OwnerScrolls).
  virtual void ScrollAction(Qt::Orientation bar, int action);
  // A key before the window's own handling; setting key to 0 skips that.
  virtual void KeyDown(TKey& key, TShiftState shift);

  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

  int RowHeight() const;
  TPoint CellSize() const;  // x width, y height of an icon-view cell
  int ItemsPerLine() const;
  void UpdateOwnScrollBars();
  void MoveFocus(int index, TShiftState shift);

 private:
  struct Item {
    unsigned state = 0;
    int stateIndex = -1;
  };
  void LayoutHeader();
  void HeaderClicked(int section);

  std::vector<Item> items_;
  std::vector<TListColumnInfo> columns_;
  QHeaderView* header_;
  QStandardItemModel* headerModel_;
  QLineEdit* labelEditor_ = nullptr;
  int editItem_ = -1;
  TViewStyle viewStyle_ = vsIcon;
  TIconArrangement arrangement_ = iaTop;
  bool checkBoxes_ = false, multiSelect_ = false, editLabels_ = false;
  bool gridLines_ = false, fullRowSelect_ = false, headerWanted_ = true;
  bool trackSelect_ = false, subItemImages_ = false;
  int hotItem_ = -1;
  class QTimer* hoverTimer_ = nullptr;
  bool redraw_ = true;
  int topIndex_ = 0;
  int anchor_ = -1;
  int pressItem_ = -1;
  QPoint pressAt_;
  bool pressSelected_ = false;
  TListImageList* normalImages_ = nullptr;
  TListImageList* smallImages_ = nullptr;
  TListImageList* stateImages_ = nullptr;
  TFont font_;
  TColor color_ = clWindow;
};

#endif  // QN_PLATFORM_UI_LISTWINDOW_H
