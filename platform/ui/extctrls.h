// The panel: a frame that holds controls, with an optional centred caption.
#ifndef QN_PLATFORM_UI_EXTCTRLS_H
#define QN_PLATFORM_UI_EXTCTRLS_H

#include <QFrame>
#include <string>

#include "platform/core/classes.h"
#include "platform/ui/graphics.h"

enum TPanelBevel { bvNone, bvLowered, bvRaised };

class TPanel : public QFrame, public TComponent {
 public:
  TPanel(QWidget* parent, const std::string& name, const std::string& caption = "");
  std::string ClassName() const override { return "TPanel"; }
  void SetName(const std::string& name) override;
  std::string Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  // Chooses a raised or sunken frame, or none at all for bvNone; the constructor starts with
  // bvRaised.
  void SetBevelOuter(TPanelBevel bevel);
  void SetColor(TColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Kept as given and converted to a QString at each paint; when empty, only the frame is drawn.
  std::string caption_;
};

#endif  // QN_PLATFORM_UI_EXTCTRLS_H
