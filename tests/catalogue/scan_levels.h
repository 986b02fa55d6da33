// Tests of the catalogue scan run once at each level of vector instructions
// its readers may use, so that the paths an older machine takes are tried on
// a newer one too. A level the machine lacks is skipped.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "catalogue/format/written_lines.h"

namespace catalogue_test {

// The fixture of such tests: the readers are held to the test's level while
// it runs.
class AtScanLevel : public testing::TestWithParam<catalogue::ScanLevel> {
 protected:
  void SetUp() override {
    if (GetParam() > catalogue::MachineScanLevel())
      GTEST_SKIP() << "this machine lacks " << catalogue::ScanLevelName(GetParam());
    ASSERT_EQ(catalogue::CurrentScanLevel(), GetParam());
  }

  // True at the level the machine uses on its own.
  bool AtMachineLevel() const { return GetParam() == catalogue::MachineScanLevel(); }

 private:
  catalogue::ScopedScanLevel level_{GetParam()};
};

inline const auto EveryScanLevel =
    testing::Values(catalogue::ScanLevel::Plain, catalogue::ScanLevel::Avx2, catalogue::ScanLevel::Avx512);

inline std::string ScanLevelTestName(const testing::TestParamInfo<catalogue::ScanLevel>& info) {
  return std::string(catalogue::ScanLevelName(info.param));
}

}  // namespace catalogue_test

namespace catalogue {

// How gtest shows a level in a test's description.
inline void PrintTo(ScanLevel level, std::ostream* os) { *os << catalogue::ScanLevelName(level); }

}  // namespace catalogue
