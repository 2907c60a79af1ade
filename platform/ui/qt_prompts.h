// The prompts of the running program: Qt's message boxes and dialogs.
#ifndef QN_PLATFORM_UI_QT_PROMPTS_H
#define QN_PLATFORM_UI_QT_PROMPTS_H

#include <QString>

#include "platform/ui/prompts.h"

class QMessageBox;

class TQtPrompts : public TPrompts {
 public:
  TModalResult Message(const TMessageRequest& request) override;
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value,
                  bool masked) override;
  bool OpenDialog(TFileDialogRequest& request) override;
  bool SaveDialog(TFileDialogRequest& request) override;
  bool SelectDirectory(const std::string& caption, std::string& directory) override;
  bool PrintDialog(TPrintDialogRequest& request) override;
  bool PrinterSetupDialog() override;
  bool FontDialog(std::string& name, int& size, uint8_t& style, uint32_t& color) override;
  void Beep() override;
};

// The classic filter list as Qt's "Desc (*.a *.b);;..." list.
QString QtFilter(const std::string& filter);
// The caption of a box: the request's, else the box type's own word
// ("Warning", "Error", "Information", "Confirmation"), else the title.
std::string MessageCaption(const TMessageRequest& request);

#endif  // QN_PLATFORM_UI_QT_PROMPTS_H
