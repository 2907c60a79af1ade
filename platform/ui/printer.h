// The printer the program prints on (the current printer of the print
// dialogs).
#ifndef QN_PLATFORM_UI_PRINTER_H
#define QN_PLATFORM_UI_PRINTER_H

#include <memory>

class QPrinter;

class TPrinter {
 public:
  TPrinter();
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  QPrinter* QtPrinter() { return printer_.get(); }

 private:
  std::unique_ptr<QPrinter> printer_;
};

// The program's printer, made on first use.
TPrinter& Printer();

#endif  // QN_PLATFORM_UI_PRINTER_H
