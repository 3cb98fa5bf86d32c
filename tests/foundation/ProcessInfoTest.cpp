/*
 * Checks how a CPU brand is read from cpuinfo text and how a set OS version or brand takes the
 * place of the real one. The set values outlive the call, so each is cleared with nullopt before
 * the test ends.
 */
#include <gtest/gtest.h>

#include "platform/foundation/ProcessInfo.h"

using namespace foundation;

TEST(ProcessInfo, CpuBrandFromCpuInfo) {
  // The last row has "intel" in its flags line alone, which must not count as a brand.
  struct Case {
    const char* text;
    const char* brand;
  } cases[] = {
      {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7\n", "Intel"},
      {"model name\t: Apple M2\n", "Apple"},
      {"vendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7B13\n", "unknow"},
      {"", "unknow"},
      {"flags\t: intel_pt\n", "unknow"},
  };
  for (auto& c : cases) EXPECT_EQ(ProcessInfo::cpuBrandFromCpuInfo(c.text), c.brand) << c.text;
}

TEST(ProcessInfo, VersionAndBrandCanBeOverridden) {
  EXPECT_TRUE(ProcessInfo::osVersion().atLeast(15));
  // 13.1 is below 13.2 but above 12.3: the minor number matters when the majors are equal.
  ProcessInfo::overrideOSVersion(OSVersion{13, 1, 0});
  EXPECT_FALSE(ProcessInfo::osVersion().atLeast(13, 2));
  EXPECT_TRUE(ProcessInfo::osVersion().atLeast(12, 3));
  ProcessInfo::overrideOSVersion(std::nullopt);
  ProcessInfo::overrideCpuBrand("Apple");
  EXPECT_EQ(ProcessInfo::cpuBrand(), "Apple");
  ProcessInfo::overrideCpuBrand(std::nullopt);
  auto brand = ProcessInfo::cpuBrand();
  EXPECT_TRUE(brand == "Intel" || brand == "Apple" || brand == "unknow");
  EXPECT_GT(ProcessInfo::processId(), 0);
  EXPECT_FALSE(ProcessInfo::userName().empty());
}
