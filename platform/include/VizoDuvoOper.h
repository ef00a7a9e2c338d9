// VizoDuvoOper: the host's operator base. A module's operator derives from it
// and the host drives it: InitOptions once, then GlobalRun with a VizoDuvo.
#pragma once

#include <cstdint>

#include "ZOTUnicodeString.h"

class VizoDuvo;
class VizoDuvoFile;
class VizoDuvoReport;

class VizoDuvoOper {
 public:
  VizoDuvoOper() = default;
  VizoDuvoOper(const VizoDuvoOper&) = delete;
  VizoDuvoOper& operator=(const VizoDuvoOper&) = delete;

  // Slot order: CreateReport, GlobalRun, InitOptions, Clean, destructor.
  virtual VizoDuvoReport* CreateReport(VizoDuvoFile* file) = 0;
  virtual long GlobalRun(VizoDuvo* site) = 0;
  virtual long InitOptions(const ZOTUnicodeString&) { return 0; }
  virtual long Clean() { return 0; }
  virtual ~VizoDuvoOper() = default;

  // 0: logs parsed in the host process; above 0: by at most this many slaves.
  uint32_t _NbProcess = 0;
  unsigned char _ForceDump = 0;  // write the summary whatever _NoDump says
  unsigned char _NoDump = 0;     // write no summary unless _ForceDump
  unsigned char _Running = 0;    // set during the per-file pass
};

// A host callback: called once per report of a pass.
using VizoDuvoCallback = long (*)(VizoDuvoOper* oper, VizoDuvoReport* report);

// The factory a module exports under the name dsc_<module>_Create.
using VizoDuvoFactory = long (*)(VizoDuvoOper** out);
