/*
 * Checks Event in its two reset modes, timed and multi-event waits against sets from other
 * threads, and EventRegistry's numeric ids. A manual event stays set for every waiter until Reset,
 * while an auto event is taken by the one Wait or WaitAny that sees it. The last test reaches the
 * registry through two C entry points, one linked and one loaded with dlopen, so an id passed as
 * an int finds the same event from either library.
 */
#include "platform/event.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

// Entry points of the linked checker library; the setter's counterpart is looked up at run time
// instead.
extern "C" int kzvtest_event_is_set(int id);
extern "C" int kzvtest_create_manual_event();

namespace kzv {
namespace {

using std::chrono::milliseconds;
using Mode = Event::ResetMode;

TEST(EventTest, ManualResetStaysSetUntilReset) {
  Event e(Mode::kManual);
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(EventTest, AutoResetIsConsumedByOneWaiter) {
  Event e(Mode::kAuto, /*initially_set=*/true);
  EXPECT_TRUE(e.IsSet());
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.Wait(0));

  // Two blocked waiters, one Set: exactly one of them gets it.
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  // Both threads block for up to 1500 ms on the unset event, and each adds 1 only when its Wait
  // returns true.
  for (int i = 0; i < 2; ++i) waiters.emplace_back([&] { woken += e.Wait(1500) ? 1 : 0; });
  // The pause lets both waiters block before Set, so a count of 1 shows that one Set releases only
  // one blocked waiter.
  std::this_thread::sleep_for(milliseconds(50));
  e.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(e.IsSet());
}

TEST(EventTest, TimedWaitRunsOutAndSetFromOtherThreadWakes) {
  Event e(Mode::kAuto);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.Wait(30));
  // A timed-out Wait must have lasted at least its full timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(30));

  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    e.Set();
  });
  EXPECT_TRUE(e.Wait(kInfinite));
  setter.join();
}

TEST(EventTest, WaitAnyReturnsFirstSetAndConsumesOnlyIt) {
  Event a(Mode::kAuto), b(Mode::kManual), c(Mode::kAuto);
  Event* all[] = {&a, &b, &c};
  EXPECT_EQ(Event::WaitAny(all, 0), -1);
  // Nothing is set, so a zero timeout polls and 20 ms runs out, both giving -1.
  EXPECT_EQ(Event::WaitAny(all, 20), -1);

  c.Set();
  b.Set();
  EXPECT_EQ(Event::WaitAny(all, 0), 1);  // lowest index wins
  EXPECT_TRUE(b.IsSet());                // manual: not consumed
  EXPECT_TRUE(c.IsSet());                // not looked at
  b.Reset();
  EXPECT_EQ(Event::WaitAny(all, 0), 2);
  EXPECT_FALSE(c.IsSet());               // auto: consumed
}

TEST(EventTest, WaitAnyWakesOnSetFromOtherThread) {
  Event stop(Mode::kManual), work(Mode::kAuto);
  Event* both[] = {&stop, &work};
  // Fifty rounds race the Set against entry into WaitAny; a Set that lands before the wait or
  // during it must both be seen.
  for (int round = 0; round < 50; ++round) {
    std::thread setter([&] { work.Set(); });
    EXPECT_EQ(Event::WaitAny(both, 5000), 1);
    setter.join();
  }
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    stop.Set();
  });
  EXPECT_EQ(Event::WaitAny(both, kInfinite), 0);
  setter.join();
}

TEST(EventRegistryTest, IdsFindSetResetClose) {
  auto& reg = EventRegistry::Instance();
  // Id 0 never names an event: lookups and sets on it fail, and Create never hands it out.
  EXPECT_EQ(reg.Find(0), nullptr);
  EXPECT_FALSE(reg.Set(0));

  std::set<EventId> ids;
  for (int i = 0; i < 100; ++i) ids.insert(reg.Create(Mode::kManual));
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.count(0), 0u);

  const EventId id = *ids.begin();
  const auto event = reg.Find(id);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(reg.Set(id));
  EXPECT_TRUE(event->IsSet());
  EXPECT_TRUE(reg.Reset(id));
  EXPECT_FALSE(event->IsSet());

  for (EventId i : ids) EXPECT_TRUE(reg.Close(i));
  EXPECT_FALSE(reg.Close(id));
  EXPECT_EQ(reg.Find(id), nullptr);
  EXPECT_FALSE(reg.Set(id));
  // Find handed out a shared owner, so closing the id only drops the registry's hold and the event
  // still works through this pointer.
  event->Set();  // a holder keeps a closed event alive
  EXPECT_TRUE(event->IsSet());

  auto own = std::make_shared<Event>(Mode::kAuto);
  const EventId added = reg.Add(own);
  EXPECT_NE(added, 0u);
  EXPECT_EQ(reg.Find(added), own);
  EXPECT_EQ(reg.Add(nullptr), 0u);
  reg.Close(added);
}

TEST(EventRegistryTest, IdCrossesLibrariesInAnInt) {
  // The checker library is linked; the setter is loaded like a plug-in with
  // its own symbol scope. Both must reach this process's one registry.
  void* setter_lib = dlopen(KZVTEST_SETTER_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(setter_lib, nullptr) << dlerror();
  auto set_event = reinterpret_cast<int (*)(int)>(dlsym(setter_lib, "kzvtest_set_event"));
  ASSERT_NE(set_event, nullptr);

  const int id = kzvtest_create_manual_event();
  ASSERT_NE(id, 0);
  EXPECT_EQ(kzvtest_event_is_set(id), 0);
  EXPECT_EQ(set_event(id), 1);
  EXPECT_EQ(kzvtest_event_is_set(id), 1);
  EXPECT_TRUE(EventRegistry::Instance().Find(static_cast<EventId>(id))->IsSet());

  EXPECT_TRUE(EventRegistry::Instance().Close(static_cast<EventId>(id)));
  // Once closed, the id is unknown to both libraries: the setter reports 0 and the checker -1.
  EXPECT_EQ(set_event(id), 0);
  EXPECT_EQ(kzvtest_event_is_set(id), -1);
  dlclose(setter_lib);
}

}  // namespace
}  // namespace kzv
