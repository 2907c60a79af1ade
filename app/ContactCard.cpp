#include "app/ContactCard.h"

#include <QFontMetrics>
#include <algorithm>

#include "platform/ui/canvas.h"
#include "platform/ui/qt_text.h"

namespace {

// The titles column's width as designed, for the English titles; a wider
// title widens it, a narrower one never narrows it below this.
constexpr int kDesignTitlesWidth = 76;
// A title is written 2 pixels into its cell and clipped 1 pixel short of
// the cell's right edge; a few pixels more keep it clear of the grid line.
constexpr int kTitleMargins = 8;

}  // namespace

void FitContactCardTitles(TVDBGrid* card) {
  int widest = 0;
  for (int i = 0; i < card->Columns().Count(); ++i) {
    DBVGrids::TColumn* column = card->Columns()[i];
    // Measured as the grid draws titles: each in its title font at the
    // grid's 96 pixels per inch.
    const QFontMetrics metrics(ToQFont(column->Title().Font(), 96), card);
    widest = std::max(widest, metrics.horizontalAdvance(ToQString(column->Title().Caption())));
  }
  card->SetTitlesWidth(std::max(kDesignTitlesWidth, widest + kTitleMargins));
}

TVDBGrid* CreateContactCard(QWidget* parent, TDataSource* source) {
  auto* grid = new TVDBGrid(parent, "CbVertGrid");
  grid->BeginLoading();
  grid->SetOptions({dgEditing, dgTitles, dgColumnResize, dgColLines, dgRowLines, dgTabs,
                    dgConfirmDelete, dgCancelOnExit});
  grid->SetVertical(true);
  grid->SetOnlyOne(true);
  grid->SetDefaultColWidth(280);
  grid->SetTitlesWidth(kDesignTitlesWidth);
  grid->SetReadOnly(true);
  TFont title;
  title.SetName("Arial");
  title.SetHeight(-11);
  grid->SetTitleFont(title);
  static const struct {
    const char* field;
    const char* caption;
  } kRows[] = {
      {"Address1", "Address 1"},       {"Address2", "Address 2"},         {"Address3", "Address 3"},
      {"PhoneNumber", "Phone Number"}, {"FaxNumber", "Fax Number"},       {"EMailAddress", "Email Address"},
      {"PGPIdentity", "PGP Identity"}, {"Category", "Category"},          {"Notes", nullptr},
  };
  for (const auto& row : kRows) {
    DBVGrids::TColumn* column = grid->Columns().Add();
    column->SetFieldName(row.field);
    if (row.caption != nullptr) column->Title().SetCaption(row.caption);
  }
  grid->SetDataSource(source);
  grid->EndLoading();
  FitContactCardTitles(grid);
  grid->setEnabled(false);
  return grid;
}
