// The back ends this program is built with. The unit (over ZOR32) and the
// module (over tobrak) are added here as their folders arrive.
#include "kzv/readers/scanner.h"
#include "kzv/readers/vesk/vesk_identify_api.h"

ScannerBackends DefaultScannerBackends() {
  ScannerBackends backends;
  backends.vesk = [] { return std::make_unique<vesk_identify_api>(); };
  return backends;
}
