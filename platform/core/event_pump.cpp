#include "platform/core/event_pump.h"

#include <chrono>
#include <thread>

namespace {

class TQuietEventPump : public TEventPump {
 public:
  void ProcessMessages() override {}
  void HandleMessage(int timeoutMs) override {
    if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  }
  bool Terminated() const override { return false; }
};

TQuietEventPump quietPump;
TEventPump* installedPump = nullptr;

}  // namespace

TEventPump& EventPump() { return installedPump ? *installedPump : quietPump; }

TEventPumpScope::TEventPumpScope(TEventPump& pump) : previous_(installedPump) {
  installedPump = &pump;
}

TEventPumpScope::~TEventPumpScope() { installedPump = previous_; }

void TScriptedEventPump::Pump() {
  ++calls_;
  if (steps_.empty()) return;
  // The step is taken off the queue before it runs, so that a step which
  // pumps again (a nested wait) moves on to the following step.
  std::function<void()> step = std::move(steps_.front());
  steps_.pop_front();
  step();
}
