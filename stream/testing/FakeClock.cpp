/*
 * Points the tick and sleep hooks at one atomic counter; the destructor removes them because they
 * capture `this`.
 */
#include "stream/testing/FakeClock.h"

#include "outside/tamsel/TamselTestHooks.h"

FakeClock::FakeClock(uint32_t start) : m_now(start) {
  ZySetTickHook([this] { return m_now.load(); });
  ZySetSleepHook([this](uint32_t ms) { m_now.fetch_add(ms); });
}

FakeClock::~FakeClock() {
  ZySetTickHook(nullptr);
  ZySetSleepHook(nullptr);
}
