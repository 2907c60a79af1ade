// Tree and list views, the header control and the image list in the
// classic model over Qt.
//
// TTreeView holds nodes with a text and two picture numbers (normal and
// selected) into its image list. TListView shows items as large icons from
// its image list. THeaderControl is a row of sized sections with texts, as
// under a document editor. TImageList keeps same-sized pictures by number.
#ifndef QN_PLATFORM_UI_VIEWS_H
#define QN_PLATFORM_UI_VIEWS_H

#include <QIcon>
#include <QListWidget>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/classes.h"

class TImageList : public TComponent {
 public:
  TImageList(TComponent* owner, int width = 16, int height = 16);
  std::string ClassName() const override { return "TImageList"; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const { return static_cast<int>(images_.size()); }
  // Answers the new picture's number.
  int Add(const QIcon& image);
  // An empty icon outside 0..Count-1.
  QIcon Icon(int index) const;

 private:
  int width_, height_;
  std::vector<QIcon> images_;
};

class TTreeNode {
 public:
  std::string Text() const;
  int ImageIndex = -1;
  int SelectedIndex = -1;
  QTreeWidgetItem* Item() const { return item_; }

 private:
  friend class TTreeView;
  QTreeWidgetItem* item_ = nullptr;
};

class TTreeView : public QTreeWidget, public TComponent {
 public:
  TTreeView(QWidget* parent, const std::string& name);
  ~TTreeView() override;
  std::string ClassName() const override { return "TTreeView"; }
  void SetName(const std::string& name) override;
  void SetImages(TImageList* images);
  // A top-level node after the last one.
  TTreeNode* AddNode(const std::string& text, int imageIndex, int selectedIndex);
  int NodeCount() const { return static_cast<int>(nodes_.size()); }
  TTreeNode* Nodes(int index) const { return nodes_.at(static_cast<size_t>(index)); }
  TTreeNode* Selected() const;
  void SetSelected(TTreeNode* node);
  void ClearNodes();
  TNotifyEvent OnChange;

 private:
  void UpdateIcons();
  TImageList* images_ = nullptr;
  std::vector<TTreeNode*> nodes_;
};

class TListView : public QListWidget, public TComponent {
 public:
  TListView(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TListView"; }
  void SetName(const std::string& name) override;
  void SetLargeImages(TImageList* images);
  // Adds an item with its caption and picture number.
  void AddItem(const std::string& caption, int imageIndex);
  int ItemCount() const { return count(); }

 private:
  TImageList* images_ = nullptr;
};

struct THeaderSection {
  std::string Text;
  int Width = 50;
};

class THeaderControl : public QWidget, public TComponent {
 public:
  THeaderControl(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "THeaderControl"; }
  void SetName(const std::string& name) override;
  int SectionCount() const { return static_cast<int>(sections_.size()); }
  THeaderSection& AddSection(const std::string& text, int width);
  // REQUIRES: 0 <= index < SectionCount().
  const THeaderSection& Sections(int index) const { return sections_.at(static_cast<size_t>(index)); }
  std::string SectionText(int index) const { return Sections(index).Text; }
  void SetSectionText(int index, const std::string& text);
  QSize sizeHint() const override;
  // The section under x (the last one takes the rest), or -1.
  int SectionAt(int x) const;
  // A click on a section, with its index.
  std::function<void(TObject* Sender, int Section)> OnSectionClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::vector<THeaderSection> sections_;
};

#endif  // QN_PLATFORM_UI_VIEWS_H
