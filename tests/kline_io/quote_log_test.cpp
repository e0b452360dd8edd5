// The stand-in quote library's call log: bounded, so that an instrument that
// lives long (the tool's, a caller's) does not grow with every call.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "qoDuzudIvo2.h"

namespace {

TEST(QuoteStandInLog, KeepsTheFirstCallsAndCountsTheRest) {
  CDuzudIvo2 instrument;
  const std::size_t limit = CDuzudIvo2::kMaxLoggedCalls;
  for (std::size_t i = 0; i < limit + 500; ++i) {
    instrument.GetKData(static_cast<int>(i));
  }
  EXPECT_EQ(instrument.Calls().size(), limit);
  EXPECT_EQ(instrument.UnloggedCalls(), 500u);
  const std::string log = instrument.CallLog();
  EXPECT_EQ(log.rfind("GetKData(0) GetKData(1) ", 0), 0u);
  EXPECT_NE(log.find("GetKData(" + std::to_string(limit - 1) + ") ..."),
            std::string::npos);
  EXPECT_EQ(log.find("GetKData(" + std::to_string(limit) + ")"),
            std::string::npos);

  // A call beyond the bound still throws when told to.
  instrument.ThrowOn(QuoteCall::kGetAttr);
  EXPECT_THROW(instrument.GetAttr(), std::runtime_error);
  EXPECT_EQ(instrument.UnloggedCalls(), 501u);

  instrument.ClearLog();
  EXPECT_EQ(instrument.UnloggedCalls(), 0u);
  EXPECT_THROW(instrument.GetAttr(), std::runtime_error);
  EXPECT_EQ(instrument.CallLog(), "GetAttr");
}

}  // namespace
