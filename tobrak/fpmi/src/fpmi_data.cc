/*
 * Builds a fresh configuration: the record starts zeroed, the listed fields are set through the
 * setters, and every other byte stays 0.
 */
#include "tobrak/fpmi/src/fpmi_data.h"

namespace tobrak::FpmiData {

ModuleConfig DefaultModuleConfig() {
  ModuleConfig c;
  c.SetU16(kCfgPersonDataSize, 256);
  c.SetU16(kCfgCountEncodedFP, 3);
  c.SetU16(kCfgIdentMode, 0);
  c.SetU16(kCfgMatchMode, 2);
  c.SetU16(kCfgCaptureMode, 0);
  c.SetU16(kCfgDynamicMode, 1);
  c.SetU16(kCfgLine1Delay, 0);
  c.SetU16(kCfgLine1Duration, 100);
  c.SetU16(kCfgLine2Delay, 0);
  c.SetU16(kCfgLine2Duration, 100);
  c.SetU32(kCfgBaudrate1, 57600);
  c.SetU32(kCfgBaudrate2, 57600);
  c.SetU16(kCfgOperationMode, 0);
  c.SetU16(kCfgActiveToIdle, 5000);
  c.SetU16(kCfgIdleToOff, 30000);
  return c;
}

}  // namespace tobrak::FpmiData
