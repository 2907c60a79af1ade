// The boxes the spell checker shows (information, error, a Yes/No
// question). The checker is built without a user-interface library: the
// program installs prompts that show real boxes, tests install their own.
// Texts are in code page 1252.
#ifndef QN_CONTROLS_SPELL_PROMPTS_H
#define QN_CONTROLS_SPELL_PROMPTS_H

#include <string>

class TSpellPrompts {
 public:
  virtual ~TSpellPrompts() = default;
  virtual void Information(const std::string& text) = 0;
  virtual void Error(const std::string& text) = 0;
  // True for Yes.
  virtual bool Confirm(const std::string& text) = 0;
};

// The prompts installed now. Without any, a quiet stand-in writes the
// texts to the standard error stream and answers No.
TSpellPrompts& SpellPrompts();

// Installs prompts for the lifetime of the scope, restoring the previous.
class TSpellPromptsScope {
 public:
  explicit TSpellPromptsScope(TSpellPrompts& prompts);
  ~TSpellPromptsScope();
  TSpellPromptsScope(const TSpellPromptsScope&) = delete;
  TSpellPromptsScope& operator=(const TSpellPromptsScope&) = delete;

 private:
  TSpellPrompts* previous_;
};

#endif  // QN_CONTROLS_SPELL_PROMPTS_H
