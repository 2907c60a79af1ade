/*
 * Lays out the contact list for one of two paper sizes: a page header, a band for each contact and
 * a band for each of its notes. The constructor only places items; their values are read from the
 * dialog's tables during printing, so the dialog must outlive this report.
 */
#include "app/CbQrListFrm.h"

#include "app/ContPrtFrm.h"
#include "app/print_forms.h"

TCbQrListForm::TCbQrListForm(TContPrtForm* dialog, bool small) : dialog_(dialog) {
  TQuickRep& r = CbQrList;
  if (small) {
    SetHalfLetterPaper(r);
  } else {
    r.SetPaperName("Letter");
    r.TopMargin = r.BottomMargin = r.LeftMargin = r.RightMargin = 20.32;
  }
  r.PrintIfEmpty = false;
  r.ShowProgress = false;
  int points = small ? 8 : 10;
  // The positions below are worked out from width and line, so both paper sizes share one layout:
  // 175 wide with rows of 5, or 120 wide with rows of 4.
  double width = small ? 120 : 175;
  double line = small ? 4 : 5;
  // Returns the item it was given, so that alignment or size can be set in the same statement.
  auto font = [&](TQRItem& item, bool bold = false) -> TQRItem& {
    item.Font.SetSize(points);
    if (bold) item.Font.SetStyle(1u << fsBold);
    return item;
  };
  TQRBand& header = r.PageHeader(small ? 12 : 16);
  font(header.Add(qikLabel, 0, 0, 40, "Quillion"), true).Font.SetSize(small ? 10 : 12);
  // The title is 70 wide and starts 35 left of the middle: from 52.5 to 122.5 on a width of 175.
  TQRItem& title = font(header.Add(qikLabel, width / 2 - 35, 0, 70, "Contact Book List"), true);
  title.Font.SetSize(small ? 10 : 12);
  title.Alignment = taCenter;
  font(header.Add(qikPageNumber, width - 30, 0, 30, small ? "Page  " : "Page")).Alignment = taRightJustify;

  TDataSet* contacts = dialog->TblContacts;
  auto field = [&](const char* name) { return contacts->FindField(name); };
  // Eleven rows: the name, three address lines, five labelled rows, the dashes and one row left
  // blank. With rows of 5 the band is 55 high and the dashes stand at 45.
  TQRBand& detail = r.Detail(11 * line, contacts);
  TQRItem& name = font(detail.Add(qikLabel, 0, 0, width / 2, "Name"), true);
  // "Name" is only a starting text. The printed name joins two fields, which a single field item
  // cannot do, so the handler supplies it for each contact.
  name.OnPrint = [this](TQRItem* sender, std::string& value) { CbQrLabelNamePrint(sender, value); };
  font(detail.Add(qikDBText, width / 2, 0, width / 2, {}, field("CompanyName")));
  font(detail.Add(qikDBText, 0, line, width, {}, field("Address1")));
  font(detail.Add(qikDBText, 0, 2 * line, width, {}, field("Address2")));
  font(detail.Add(qikDBText, 0, 3 * line, width, {}, field("Address3")));
  double labelWidth = small ? 14 : 18;
  struct Row {
    const char* label;
    const char* field;
  } rows[] = {{small ? "Phone" : "Phone:", "PhoneNumber"},
              {small ? "Fax" : "Fax:", "FaxNumber"},
              {"Email:", "EMailAddress"},
              {"PGP ID:", "PGPIdentity"},
              {"Note:", "Notes"}};
  double y = 4 * line;
  for (const Row& row : rows) {
    font(detail.Add(qikLabel, 0, y, labelWidth, row.label));
    TQRItem& value = font(detail.Add(qikDBText, labelWidth, y, width - labelWidth, {}, field(row.field)));
    value.WordWrap = true;
    y += line;
  }
  font(detail.Add(qikLabel, 0, y, width, std::string(small ? 60 : 90, '-')));

  TDataSet* notes = dialog->TblNotes;
  TQRBand& note = r.SubDetail(line, notes);
  // The date ends at 22 and the note starts at 26 (18 and 22 on small paper), which leaves a gap
  // of 4 between the two columns.
  TQRItem& date = font(note.Add(qikDBText, 0, 0, small ? 18 : 22, {}, notes->FindField("NoteDate")));
  date.Alignment = taRightJustify;
  TQRItem& text = font(note.Add(qikDBText, small ? 22 : 26, 0, width - (small ? 22 : 26), {}, notes->FindField("Notes")));
  text.WordWrap = true;
}

void TCbQrListForm::CbQrLabelNamePrint(TQRItem*, std::string& Value) {
  TDataSet* contacts = dialog_->TblContacts;
  // Reads the row the contacts table stands on while the band prints. An empty first name leaves
  // the space in front of the last name.
  Value = contacts->FieldByName("FirstName")->AsString() + " " + contacts->FieldByName("LastName")->AsString();
}
