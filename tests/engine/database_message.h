// The text of the EDatabaseError a call raises ("" when it returns), for
// the tests of the engine's components.
#ifndef QN_TESTS_ENGINE_DATABASE_MESSAGE_H
#define QN_TESTS_ENGINE_DATABASE_MESSAGE_H

#include <string>

#include "platform/data/db.h"

template <class Fn>
std::string DatabaseMessage(Fn fn) {
  try {
    fn();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "";
}

#endif  // QN_TESTS_ENGINE_DATABASE_MESSAGE_H
