// The event pump that code calls while it waits for something outside
// (a socket reply, a modem answer, the user's decision in a non-modal
// dialog). Pumping keeps the user interface painted and lets timers and the
// cancel button run during the wait. Non-visual code calls EventPump() and
// never sees the user-interface library; the program installs its pump at
// start, tests install a scripted one.
#ifndef QN_PLATFORM_CORE_EVENT_PUMP_H
#define QN_PLATFORM_CORE_EVENT_PUMP_H

#include <cstddef>
#include <deque>
#include <functional>

class TEventPump {
 public:
  virtual ~TEventPump() = default;
  // Handles every message that is waiting now, then returns.
  virtual void ProcessMessages() = 0;
  // Waits at most timeoutMs milliseconds for a message, then handles what is
  // waiting. A wait loop calls this instead of sleeping.
  virtual void HandleMessage(int timeoutMs) = 0;
  // True once the program is shutting down: waits give up early.
  virtual bool Terminated() const = 0;
};

// The pump installed now. Without an installed pump a quiet one answers:
// nothing to process, HandleMessage sleeps for its time-out.
TEventPump& EventPump();

// Installs a pump for the lifetime of the scope and puts the previous one
// back at its end. REQUIRES: scopes end in the reverse order of their start.
class TEventPumpScope {
 public:
  explicit TEventPumpScope(TEventPump& pump);
  ~TEventPumpScope();
  TEventPumpScope(const TEventPumpScope&) = delete;
  TEventPumpScope& operator=(const TEventPumpScope&) = delete;

 private:
  TEventPump* previous_;
};

// A pump for tests: every call to ProcessMessages or HandleMessage runs the
// next queued step (what "the user" or "the peer" does during that pump),
// or nothing once the steps are used up. It never sleeps.
class TScriptedEventPump : public TEventPump {
 public:
  // Queues a step for the next pump call that has none yet.
  void Then(std::function<void()> step) { steps_.push_back(std::move(step)); }
  // Steps still waiting to run.
  size_t Pending() const { return steps_.size(); }
  // How many times the pump was called.
  size_t Calls() const { return calls_; }
  void Terminate() { terminated_ = true; }

  void ProcessMessages() override { Pump(); }
  void HandleMessage(int) override { Pump(); }
  bool Terminated() const override { return terminated_; }

 private:
  void Pump();

  std::deque<std::function<void()>> steps_;
  size_t calls_ = 0;
  bool terminated_ = false;
};

#endif  // QN_PLATFORM_CORE_EVENT_PUMP_H
