// The machine as one running copy of the program sees it.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/line.h"
#include "platform/printer.h"
#include "platform/waiter.h"

namespace platform {

struct Platform {
  Console& console;
  SerialLine& line;
  Clock& clock;
  Waiter& waiter;
  Drives& drives;
  Printer& printer;
};

}  // namespace platform
