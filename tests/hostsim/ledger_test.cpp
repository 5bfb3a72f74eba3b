// Accounting and fault injection: what the host counts as held, and failing any call on demand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "support/scripted_module.h"

namespace hostsim {
namespace {

using test_support::Call;
using test_support::run;

// Each stage runs in its own module call, so the host's books are looked at between calls and not
// only at the end; the handle lives outside the lambdas to carry over from one call to the next.
TEST(MemoryHandles, HeldWhileLockedOrNotDisposed) {
  Host host(test_support::scriptedModule());
  phonarc::MemHandle handle = nullptr;
  run(host, [&](Call c) {
    handle = c.info.services->newHandle(24);
    EXPECT_NE(handle, nullptr);
    EXPECT_NE(*handle, nullptr); // the handle is the address of a pointer to the block
    // Writing all 24 bytes shows that the block is usable over its whole size.
    std::memset(*handle, 0x5A, 24);
    // Locking answers the address the handle already points at, so pointers into the block taken
    // before the lock still hold.
    EXPECT_EQ(c.info.services->lockHandle(handle), *handle);
    return 0;
  });
  EXPECT_NE(host.heldReport().find("lock"), std::string::npos);
  run(host, [&](Call c) {
    c.info.services->unlockHandle(handle);
    return 0;
  });
  EXPECT_FALSE(host.nothingHeld()); // not disposed yet
  run(host, [&](Call c) {
    c.info.services->disposeHandle(handle);
    return 0;
  });
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

TEST(MemoryHandles, MisusesAreNoted) {
  Host host(test_support::scriptedModule());
  run(host, [&](Call c) {
    phonarc::MemHandle handle = c.info.services->newHandle(0); // an empty block has an address
    EXPECT_NE(*handle, nullptr);
    // This handle was not locked, so the unlock is a misuse that goes into the report instead of
    // failing the call.
    c.info.services->unlockHandle(handle);
    c.info.services->disposeHandle(handle);
    c.info.services->disposeHandle(handle);
    // A block of 2^62 bytes cannot be had; the answer is a null handle, not an exception passing
    // through the module.
    EXPECT_EQ(c.info.services->newHandle(uint64_t{1} << 62), nullptr);
    return 0;
  });
  const std::string report = host.heldReport();
  EXPECT_NE(report.find("unlockHandle of a handle not locked"), std::string::npos) << report;
  EXPECT_NE(report.find("disposeHandle of an unknown or disposed handle"), std::string::npos);
  // The one block was disposed of, so it is the noted misuses that make nothingHeld() false. A
  // test that ends on nothingHeld() therefore catches wrong calls as well as leaks.
  EXPECT_FALSE(host.nothingHeld());
}

TEST(Suites, ObtainedUntilReturned) {
  Host host(test_support::scriptedModule());
  run(host, [&](Call c) {
    // The pointer starts as its own address, which is not null, so the null found after the
    // refused request must have been written by the host.
    const void* table = &table;
    EXPECT_NE(c.info.suiteLocator->obtainSuite("RQ Unknown Suite", 1, &table), 0);
    EXPECT_EQ(table, nullptr);
    EXPECT_NE(c.info.suiteLocator->obtainSuite(phonarc::kWorldSuiteName, 1, &table), 0);
    EXPECT_EQ(c.info.suiteLocator->obtainSuite(phonarc::kColorSuiteName, 1, &table), 0);
    EXPECT_NE(table, nullptr);
    return 0;
  });
  EXPECT_NE(host.heldReport().find("\"RQ ColorParamSuite\" v1"), std::string::npos);
  run(host, [&](Call c) {
    EXPECT_EQ(c.info.suiteLocator->returnSuite(phonarc::kColorSuiteName, 1), 0);
    return 0;
  });
  // One return settles the one request that succeeded; the two refused requests left nothing to
  // give back.
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

// Faults are numbered from 1 and counted separately for each operation. A fault set on call 2 of
// checkAbort hits that call alone: the three calls answer 0, 77, 0.
TEST(Faults, NthCallFailsWithTheCode) {
  Host host(test_support::scriptedModule());
  host.failOn(Op::checkAbort, 2, 77);
  // newHandle and squareRoot answer no code, so their faults show as a null handle and as NaN; the
  // 1 passed as the code is not visible to the module.
  host.failOn(Op::newHandle, 1, 1);
  host.failOn(Op::squareRoot, 1, 1);
  host.failOn(Op::fetchParam, 3, 55);
  run(host, [&](Call c) {
    EXPECT_EQ(c.info.checkAbort(c.info.effectHandle), 0);
    EXPECT_EQ(c.info.checkAbort(c.info.effectHandle), 77);
    EXPECT_EQ(c.info.checkAbort(c.info.effectHandle), 0);
    EXPECT_EQ(c.info.services->newHandle(8), nullptr);
    EXPECT_TRUE(std::isnan(c.info.services->squareRoot(4)));
    EXPECT_EQ(c.info.services->squareRoot(4), 2);
    phonarc::ParamSlot slot{};
    // Only a successful fetch is paired with a release. The third fetch fails with 55 and holds
    // nothing, yet it still counts, which is why calls() says 4 below.
    for (int i = 1; i <= 4; ++i) {
      const phonarc::Err code = c.info.fetchParam(c.info.effectHandle, 5, 0, 1, 30, &slot);
      EXPECT_EQ(code, i == 3 ? 55 : 0);
      if (code == 0) c.info.releaseParam(c.info.effectHandle, &slot);
    }
    return 0;
  });
  EXPECT_EQ(host.calls(Op::checkAbort), 3);
  EXPECT_EQ(host.calls(Op::fetchParam), 4);
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
  // Counting starts again after resetCounts, and so does the numbering of the faults.
  host.resetCounts();
  // The faults themselves outlive resetCounts: call 2 of the new count fails with 77 again.
  run(host, [&](Call c) {
    EXPECT_EQ(c.info.checkAbort(c.info.effectHandle), 0);
    EXPECT_EQ(c.info.checkAbort(c.info.effectHandle), 77);
    return 0;
  });
  // Clearing the faults leaves the counts alone, so they are reset too. The second checkAbort
  // below is then call 2 once more, and its 0 proves the fault is gone and not merely passed.
  host.clearFaults();
  host.resetCounts();
  run(host, [&](Call c) {
    EXPECT_EQ(c.info.checkAbort(c.info.effectHandle), 0);
    EXPECT_EQ(c.info.checkAbort(c.info.effectHandle), 0);
    return 0;
  });
}

// A failing release or a faulted void operation still gives the thing back, so a sweep over
// every call can demand that nothing stays held.
TEST(Faults, ReleasesStillReleaseWhenTheyFail) {
  Host host(test_support::scriptedModule());
  host.failOn(Op::releaseParam, 1, 9);
  host.failOn(Op::unlockHandle, 1, 9);
  host.failOn(Op::disposeHandle, 1, 9);
  host.failOn(Op::returnSuite, 1, 9);
  run(host, [&](Call c) {
    phonarc::ParamSlot slot{};
    EXPECT_EQ(c.info.fetchParam(c.info.effectHandle, 1, 0, 1, 30, &slot), 0);
    EXPECT_EQ(c.info.releaseParam(c.info.effectHandle, &slot), 9);
    phonarc::MemHandle h = c.info.services->newHandle(8);
    // The lock makes the faulted unlock below a proper one, so that no misuse is noted and
    // nothingHeld() can be true at the end.
    c.info.services->lockHandle(h);
    c.info.services->unlockHandle(h);
    c.info.services->disposeHandle(h);
    const void* table = nullptr;
    c.info.suiteLocator->obtainSuite(phonarc::kColorSuiteName, 1, &table);
    EXPECT_EQ(c.info.suiteLocator->returnSuite(phonarc::kColorSuiteName, 1), 9);
    return 0;
  });
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

TEST(Parameters, ServedFromTheCurrentValueOrTheValueSource) {
  Host host(test_support::scriptedModule());
  host.param(5).paramType = phonarc::ParamType::intSlider;
  host.param(5).u.intSlider.value = 120;
  // The source receives the slot already filled with the current value and changes only what it
  // wants to. At time 0 it leaves the 120 alone, at time 10 it writes 200.
  host.setValueSource([](int32_t index, int32_t time, phonarc::ParamSlot& slot) {
    if (index == 5 && time >= 10) slot.u.intSlider.value = 200;
    if (index == 6) throw std::runtime_error("no keyframes");
  });
  run(host, [&](Call c) {
    phonarc::ParamSlot slot{};
    EXPECT_EQ(c.info.fetchParam(c.info.effectHandle, 5, 0, 1, 30, &slot), 0);
    EXPECT_EQ(slot.u.intSlider.value, 120);
    c.info.releaseParam(c.info.effectHandle, &slot);
    EXPECT_EQ(c.info.fetchParam(c.info.effectHandle, 5, 10, 1, 30, &slot), 0);
    EXPECT_EQ(slot.u.intSlider.value, 200);
    c.info.releaseParam(c.info.effectHandle, &slot);
    // A failure inside the host answers a code; no exception reaches the module.
    EXPECT_EQ(c.info.fetchParam(c.info.effectHandle, 6, 0, 1, 30, &slot), kHostErrInternal);
    EXPECT_EQ(c.info.fetchParam(c.info.effectHandle, 17, 0, 1, 30, &slot), kHostErrBadIndex);
    EXPECT_EQ(c.info.fetchParam(c.info.effectHandle, -1, 0, 1, 30, &slot), kHostErrBadIndex);
    // The slot's last successful fetch was released above and the three fetches since then failed,
    // so there is nothing left to release.
    EXPECT_EQ(c.info.releaseParam(c.info.effectHandle, &slot), kHostErrBadArgument);
    EXPECT_EQ(c.info.fetchParam(&slot, 5, 0, 1, 30, &slot), kHostErrBadArgument); // foreign handle
    return 0;
  });
  // The exception's text is kept in the report, since the module itself sees no more than the
  // code.
  EXPECT_NE(host.heldReport().find("no keyframes"), std::string::npos);
}

TEST(Parameters, FloatColourOfAnEightBitColour) {
  Host host(test_support::scriptedModule());
  run(host, [&](Call c) {
    const void* table = nullptr;
    c.info.suiteLocator->obtainSuite(phonarc::kColorSuiteName, 1, &table);
    phonarc::ParamSlot slot{};
    // The bytes are in the order alpha, red, green, blue, and each is divided by 255: 0 gives 0,
    // 255 gives 1, and 51 gives 0.2. The checks below compare exactly, so scaling by 256 would
    // fail them.
    slot.u.color.value = {0, 255, 51, 150};
    phonarc::PixelF out{};
    EXPECT_EQ(static_cast<const phonarc::ColorParamSuite*>(table)->floatColorOf(c.info.effectHandle,
                                                                                &slot, &out),
              0);
    EXPECT_EQ(out.alpha, 0.0f);
    EXPECT_EQ(out.red, 1.0f);
    EXPECT_EQ(out.green, 0.2f);
    EXPECT_EQ(out.blue, 150 / 255.0f);
    c.info.suiteLocator->returnSuite(phonarc::kColorSuiteName, 1);
    return 0;
  });
}

} // namespace
} // namespace hostsim
