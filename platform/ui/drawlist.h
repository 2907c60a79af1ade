// A list box whose rows are drawn by its owner: it holds only a number of
// rows of one fixed height, and asks OnDrawItem to paint each row when it
// comes into view, so a list of a hundred thousand rows costs nothing until
// it is seen. Single or multiple selection (shift and control extend).
#ifndef QN_PLATFORM_UI_DRAWLIST_H
#define QN_PLATFORM_UI_DRAWLIST_H

#include <QListView>
#include <functional>
#include <string>

#include "platform/core/classes.h"
#include "platform/ui/canvas.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/forms.h"

class TDrawListBox : public QListView, public TComponent {
 public:
  TDrawListBox(QWidget* parent, const std::string& name, int itemHeight = 16);
  ~TDrawListBox() override;
  std::string ClassName() const override { return "TDrawListBox"; }
  void SetName(const std::string& name) override;

  int ItemHeight() const { return itemHeight_; }
  // The number of rows; setting it drops the selection.
  int Count() const;
  void SetCount(int count);
  // Removes one row (the rows after it move up). REQUIRES: 0 <= index < Count().
  void DeleteRow(int index);
  // The focused row, -1 when none. Setting it selects that row alone.
  int ItemIndex() const;
  void SetItemIndex(int index);
  void SetMultiSelect(bool on);
  bool Selected(int index) const;
  void SetSelected(int index, bool on);
  int SelCount() const;
  // Repaints every row.
  void Invalidate();

  // Paints row `index` inside `rect` (the canvas's brush holds the row's
  // background, already filled).
  std::function<void(TObject* Sender, int index, TCanvas& canvas, const TRect& rect, TOwnerDrawState state)>
      OnDrawItem;
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TKeyEvent OnKeyDown;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class Model;
  class Delegate;
  Model* model_;
  int itemHeight_;
};

#endif  // QN_PLATFORM_UI_DRAWLIST_H
