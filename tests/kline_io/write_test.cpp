// The CSV writer of tadata: integer and volume forms, and the blocks that
// WriteBars hands to its sink.
#include "write.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "detail/thread_pool.h"

namespace {

using DUVoriZodo::CTAData;
using DUVoriZodo::TALong;

// FormatBarLine returns the length, so the text is taken by length and needs no terminator.
std::string Line(const CTAData& bar) {
  char text[kline_io::kMaxBarLine];
  return std::string(text, kline_io::FormatBarLine(bar, text));
}

// What std::to_chars gives: the form that the writer must keep.
std::string Expected(const CTAData& bar) {
  std::string line;
  char text[32];
  for (TALong value : {bar.GetDate(), bar.GetTime(), bar.GetOpen(),
                       bar.GetHigh(), bar.GetLow(), bar.GetClose()}) {
    line.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    line += ',';
  }
  // Without a format argument std::to_chars writes the shortest text that reads back as the same
  // double, so 0.1 stays 0.1.
  line.append(text,
              std::to_chars(text, text + sizeof text, bar.GetVolume()).ptr);
  return line + '\n';
}

TEST(TadataFormatBarLine, IntegersAndVolumeInTheirStandardForm) {
  std::vector<TALong> values = {0,
                                -1,
                                1,
                                9,
                                10,
                                99,
                                100,
                                101,
                                std::numeric_limits<TALong>::max(),
                                std::numeric_limits<TALong>::min(),
                                std::numeric_limits<TALong>::min() + 1};
  // Covers each change of digit count, such as 99, 100 and 101, with both signs.
  for (TALong power = 1; power <= 1000000000; power *= 10) {
    for (TALong value : {power - 1, power, power + 1}) {
      values.push_back(value);
      values.push_back(-value);
    }
    // Leaves before the step to 1e10, which would overflow a 32-bit TALong.
    if (power == 1000000000) break;
  }
  std::uint32_t state = 12345;  // a fixed pseudo-random walk over all bits
  for (int i = 0; i < 2000; ++i) {
    // Unsigned arithmetic wraps by definition; the signed cast then gives negative values as well.
    state = state * 1664525u + 1013904223u;
    values.push_back(static_cast<TALong>(static_cast<std::int32_t>(state)));
  }
  const double volumes[] = {0.0,
                            -0.0,
                            0.1,
                            1e15,
                            5e-324,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::max(),
                            -2147483648.0,
                            123456.789};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const TALong v = values[i];
    // The time takes the next value of the list, so neighbouring fields can differ in width and
    // sign, while the ten volumes come round in turn.
    const CTAData bar(v, values[(i + 1) % values.size()], v, v, v, v,
                      volumes[i % (sizeof volumes / sizeof volumes[0])]);
    const std::string line = Line(bar);
    ASSERT_EQ(line, Expected(bar));
    EXPECT_LE(line.size(), kline_io::kMaxBarLine);
  }
  // The longest line fits in kMaxBarLine.
  const TALong min = std::numeric_limits<TALong>::min();
  // The volume takes 24 characters, as many as the shortest form of a double can; with a 32-bit
  // TALong the line has 6 * 12 + 24 + 1 = 97 characters.
  const CTAData longest(min, min, min, min, min, min, -2.2250738585072014e-308);
  EXPECT_LE(Line(longest).size(), kline_io::kMaxBarLine);
}

// Keeps every block; refuses the one numbered `refuse` (0: none).
class Collect : public kline_io::ByteSink {
 public:
  explicit Collect(std::size_t refuse = 0) : m_refuse(refuse) {}
  bool Write(const char* data, std::size_t size) override {
    sizes.push_back(size);
    // The size is kept before the refusal, so sizes counts the refused call too. It holds at least
    // one entry here, so a refuse of 0 never matches.
    if (sizes.size() == m_refuse) return false;
    text.append(data, size);
    return true;
  }
  std::string text;
  std::vector<std::size_t> sizes;

 private:
  std::size_t m_refuse;
};

TEST(TadataWriteBars, HeaderThenOneLinePerBarInBlocksOfAtMostOneMiB) {
  std::vector<CTAData> bars;
  std::string expected(kline_io::kCsvHeader);
  for (TALong i = 0; i < 40000; ++i) {
    // The shortest line, at i = 0, has 35 characters, so 40000 bars exceed 1 MiB and need more
    // than one block.
    bars.emplace_back(20250101 + i, 54000, -i, i * 1000, i, -2147483647 - 1,
                      0.1 * i);
    expected += Expected(bars.back());
  }
  // Its own pool, and pools whose workers take one round (or several, in
  // turn) of its blocks.
  for (const std::size_t workers :
       {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(99)}) {
    SCOPED_TRACE(workers);
    std::unique_ptr<kline_io::detail::ThreadPool> pool;
    // 99 is not a count of workers but the mark for a null pool.
    if (workers != 99) pool.reset(new kline_io::detail::ThreadPool(workers));
    Collect sink;
    ASSERT_TRUE(kline_io::WriteBars(bars, sink, pool.get()));
    // Equal text also shows that blocks formatted by several workers reach the sink in the order
    // of the bars.
    EXPECT_EQ(sink.text, expected);
    ASSERT_GT(sink.sizes.size(), 1u);  // more than one block's worth
    for (std::size_t size : sink.sizes) EXPECT_LE(size, std::size_t(1) << 20);
  }

  Collect empty;
  // The header is written even when there is no bar.
  ASSERT_TRUE(kline_io::WriteBars({}, empty));
  EXPECT_EQ(empty.text, kline_io::kCsvHeader);

  // A refused block ends the writing at once.
  kline_io::detail::ThreadPool pool(1);
  Collect refusing(1);
  EXPECT_FALSE(kline_io::WriteBars(bars, refusing, &pool));
  // The bars fill more than one block, so a single call shows that nothing was sent after the
  // refusal.
  EXPECT_EQ(refusing.sizes.size(), 1u);
}

}  // namespace
