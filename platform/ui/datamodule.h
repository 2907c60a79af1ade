// The data module: a non-visual owner of components (tables, data sources,
// timers, menus, communication components) with creation and destruction
// events; its components are freed with it.
#ifndef QN_PLATFORM_UI_DATAMODULE_H
#define QN_PLATFORM_UI_DATAMODULE_H

#include <string>

#include "platform/core/classes.h"

class TDataModule : public TComponent {
 public:
  explicit TDataModule(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TDataModule() override {
    if (OnDestroy) OnDestroy(this);
  }
  std::string ClassName() const override { return "TDataModule"; }
  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

 protected:
  // A derived module calls this at the end of its constructor, once its
  // components exist: it runs OnCreate.
  void Created() {
    if (OnCreate) OnCreate(this);
  }
};

#endif  // QN_PLATFORM_UI_DATAMODULE_H
