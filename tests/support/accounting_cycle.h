// The accounting steps of a cycle as the driver takes them (control/driver.cc, the steps of
// accounting/accounting_pass.h), for the tests, fuzz targets and benchmarks that run passes in
// their own process: the Radius handlers armed in turn, the logs opened, the pass run, and the
// I/O error of the route that the driver would take caught.
#ifndef DIALMATE_TESTS_SUPPORT_ACCOUNTING_CYCLE_H_
#define DIALMATE_TESTS_SUPPORT_ACCOUNTING_CYCLE_H_

#include "accounting/accounting_pass.h"
#include "text/append_log.h"
#include "text/console.h"
#include "text/io_trap.h"
#include "text/text_field.h"

namespace dialmate::testing_support {

struct AccountingCycle {
  AccountingPass& pass;
  IoTrap& trap;
  TextField& trapInfo;
  AppendLog& billingLog;
  const TextField& radiusLogPath;
  const TextField& billingLogPath;
  Console& console;

  // One pass: the handler whose route the driver would take, or Handler::None; *number (when
  // not null) receives the error's number, 0 when none.
  Handler run(int* number = nullptr) {
    if (number != nullptr) *number = 0;
    try {
      trap.TRAP(Handler::RadiusInput, trapInfo);
      if (pass.onlyWorkFileLeft(radiusLogPath)) {
        trap.TRAP(Handler::RadiusOutput, trapInfo);
        billingLog.OPEN(billingLogPath);
        pass.finishWorkFile(billingLog);
        billingLog.CLOSE();
        trap.TRAP(Handler::RadiusInput, trapInfo);
      }
      pass.openDetailLog(radiusLogPath);
      trap.TRAP(Handler::RadiusOutput, trapInfo);
      pass.closeDetailLog();
      billingLog.OPEN(billingLogPath);
      console.DISPLAY({Position(1, 24), EraseToEndOfLine, "Radius working ..."});
      pass.convert(billingLog);
      billingLog.CLOSE();
      return Handler::None;
    } catch (const IoError& error) {
      if (number != nullptr) *number = error.number;
      return error.handler;
    }
  }
};

}  // namespace dialmate::testing_support

#endif  // DIALMATE_TESTS_SUPPORT_ACCOUNTING_CYCLE_H_
