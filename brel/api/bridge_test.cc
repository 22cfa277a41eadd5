// The bridge guard and the export frame: what a failure inside becomes.
#include "brel/api/bridge.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brel {
namespace {

TEST(BridgeTest, InnerCodesAndExceptionsBecomeInterfaceCodes) {
  ErrorTranslator translator;
  EXPECT_EQ(RunBridge(translator, [] { return 0; }), 0);
  // 3145 counts as success just like 0, so no interface code results.
  EXPECT_EQ(RunBridge(translator, [] { return 3145; }), 0);
  // A raised Failure whose code is 0 is also answered with 0.
  EXPECT_EQ(RunBridge(translator, []() -> int { throw Failure{0}; }), 0);
  // Translate was never called on these success paths, so no detail message is left.
  EXPECT_TRUE(translator.detail().empty());
  EXPECT_EQ(RunBridge(translator, [] { return 4501; }), 14501);
  EXPECT_EQ(translator.detail(), "ERROR 14501:\nNo data was read. (4501)");
  // A raised nonzero Failure goes through Translate, the same as a returned code.
  EXPECT_EQ(RunBridge(translator, []() -> int { throw Failure{9002}; }), 29000);
  EXPECT_EQ(translator.detail(), "ERROR 29000:\nFatal system error. (9002)");
  // Memory and foreign exceptions skip the translator and map straight to 22999 or 29000.
  EXPECT_EQ(RunBridge(translator, []() -> int { throw std::bad_alloc(); }), 22999);
  EXPECT_EQ(RunBridge(translator, []() -> int { throw std::runtime_error("x"); }), 29000);
  EXPECT_EQ(RunBridge(translator, []() -> int { throw 42; }), 29000);
}

TEST(BridgeTest, ExportFrameKeepsEveryExceptionInside) {
  EXPECT_EQ(RunExport(true, kBaseDevice, [] { return 0; }), 0);
  EXPECT_EQ(RunExport(true, kBaseDevice, [] { return 814501; }), 814501);
  // An unusable library answers base + 29000 (800000 + 29000 here) without running the body or
  // taking the lock.
  EXPECT_EQ(RunExport(false, kBaseDevice, [] { return 0; }), 829000);  // the library could not be built
  EXPECT_EQ(RunExport(true, kBaseArchive, []() -> int { throw std::bad_alloc(); }), 722999);
  // RunExport does not translate a Failure; it falls to catch (...) and becomes base + 29000.
  EXPECT_EQ(RunExport(true, kBaseImage, []() -> int { throw Failure{4501}; }), 629000);
}

}  // namespace
}  // namespace brel
