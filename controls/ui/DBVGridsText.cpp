/*
 * Adapts a vertical data grid to the switcher's text interface, reading and writing each title
 * caption directly in the column collection so that no second copy can go stale.
 */
#include "controls/ui/DBVGridsText.h"

#include "controls/ui/DBVGrids.h"
#include "platform/ui/qt_text.h"

namespace {

class VDBGridAdapter : public TTranslatable {
 public:
  explicit VDBGridAdapter(DBVGrids::TCustomVDBGrid* grid) : g_(grid) {}
  TTextClass TextClass() const override { return tcVDBGrid; }
  bool HasReadOnly() const override { return true; }
  bool ReadOnly() const override { return g_->ReadOnly(); }
  int EntryCount() const override { return g_->Columns().Count(); }
  std::string Entry(int i) const override {
    // An index outside the columns reads as an empty string, and SetEntry ignores it, so a text
    // list longer than the grid changes nothing.
    return i >= 0 && i < EntryCount() ? g_->Columns().Items(i)->Title().Caption() : std::string();
  }
  void SetEntry(int i, const std::string& text) override {
    if (i >= 0 && i < EntryCount()) g_->Columns().Items(i)->Title().SetCaption(text);
  }
  bool HasHint() const override { return true; }
  std::string Hint() const override { return FromQString(g_->toolTip()); }
  void SetHint(const std::string& hint) override { g_->setToolTip(ToQString(hint)); }
  bool HasBounds() const override { return true; }
  TBounds Bounds() const override { return {g_->x(), g_->y(), g_->width(), g_->height()}; }
  void SetBounds(const TBounds& b) override { g_->setGeometry(b.Left, b.Top, b.Width, b.Height); }
  // The earlier blocked state is kept so that EndTextUpdate restores what it found. One flag holds
  // it, so Begin and End must pair without nesting.
  void BeginTextUpdate() override { blocked_ = g_->blockSignals(true); }
  void EndTextUpdate() override {
    g_->blockSignals(blocked_);
    g_->update();
  }

 private:
  DBVGrids::TCustomVDBGrid* g_;
  bool blocked_ = false;
};

}  // namespace

TTranslatableHolder VDBGridTranslatable(QObject* object) {
  if (auto* grid = dynamic_cast<DBVGrids::TCustomVDBGrid*>(object)) return std::make_unique<VDBGridAdapter>(grid);
  return nullptr;
}

void RegisterVDBGridTranslatable() {
  // The initialiser of a static local runs on the first call only; later calls skip the
  // registration.
  static const bool registered = [] {
    RegisterTranslatable(&VDBGridTranslatable);
    return true;
  }();
  (void)registered;
}
