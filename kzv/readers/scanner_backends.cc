// The back ends this program is built with: the identification unit (over
// ZOR32) and the fingerprint module (over tobrak).
#include "kzv/readers/halvorn/halvorn_identify_api.h"
#include "kzv/readers/scanner.h"
#include "kzv/readers/vesk/vesk_identify_api.h"

ScannerBackends DefaultScannerBackends() {
  ScannerBackends backends;
  backends.vesk = [] { return std::make_unique<vesk_identify_api>(); };
  backends.halvorn = [] { return std::make_unique<halvorn_identify_api>(); };
  return backends;
}
