#include "platform/ui/printer.h"

#include <QPrinter>

TPrinter::TPrinter() : printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {}
TPrinter::~TPrinter() = default;

TPrinter& Printer() {
  static TPrinter printer;
  return printer;
}
