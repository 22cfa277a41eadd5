// The back ends this program is built with. The unit (over ZOR32) and the
// module (over tobrak) are added here as their folders arrive.
#include "kzv/Applikation/api/scanner.h"

ScannerBackends DefaultScannerBackends() { return ScannerBackends{}; }
