/*
 * Spell checker prompts go through one shared pointer that each scope saves and restores, so
 * nested scopes must end in reverse order.
 */
#include "controls/spell_prompts.h"

#include <cstdio>

namespace {

class TQuietSpellPrompts : public TSpellPrompts {
 public:
  void Information(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  void Error(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  bool Confirm(const std::string& text) override {
    std::fprintf(stderr, "%s (answered No)\n", text.c_str());
    return false;
  }
};

// Not owned: installed prompts must outlive their scope.
TSpellPrompts* current = nullptr;

}  // namespace

TSpellPrompts& SpellPrompts() {
  static TQuietSpellPrompts quiet;
  return current ? *current : quiet;
}

TSpellPromptsScope::TSpellPromptsScope(TSpellPrompts& prompts) : previous_(current) {
  current = &prompts;
}

// The outermost scope saved null, so its end brings the quiet prompts back.
TSpellPromptsScope::~TSpellPromptsScope() { current = previous_; }
