// The bytes handed to a BackgroundWriter reach its sink whole and in order,
// in blocks of kBlock bytes, more of them than wait at once; none after the
// sink refused some.
#include "background_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kline_io::BackgroundWriter;

// Takes its first `room` writes, refuses the rest.
struct Sink : kline_io::ByteSink {
  explicit Sink(std::size_t writes) : room(writes) {}
  bool Write(const char* data, std::size_t size) override {
    if (room == 0) return false;
    --room;
    text.append(data, size);
    sizes.push_back(size);
    return true;
  }
  std::size_t room;
  std::string text;
  std::vector<std::size_t> sizes;
};

TEST(BackgroundWriter, WritesWhatItIsGivenInOrderInBlocks) {
  // 7.7 blocks after the head, pieces of 0 to 120,000 bytes.
  std::vector<std::string> given;
  std::string all = "head\n";
  for (std::size_t i = 0; i < 20 * BackgroundWriter::kWaiting; ++i) {
    given.push_back(
        std::to_string(i) +
        std::string(i % 7 * 20000, static_cast<char>('a' + i % 26)));
    all += given.back();
  }
  const std::size_t blocks = all.size() / BackgroundWriter::kBlock + 1;
  for (const std::size_t room : {blocks, std::size_t(0), std::size_t(3)}) {
    SCOPED_TRACE(room);
    Sink sink(room);
    BackgroundWriter writer(sink, "head\n");
    for (std::string piece : given) {
      writer.Give(piece);
      EXPECT_EQ(piece, "");
    }
    EXPECT_EQ(writer.Finish(), room == blocks);
    EXPECT_EQ(writer.Finish(), room == blocks);
    // The first `room` blocks, and none after.
    EXPECT_EQ(sink.text, all.substr(0, room * BackgroundWriter::kBlock));
    for (std::size_t k = 0; k + 1 < sink.sizes.size(); ++k) {
      EXPECT_EQ(sink.sizes[k], BackgroundWriter::kBlock);
    }
  }
  // Nothing given: the head alone.
  Sink sink(1);
  EXPECT_TRUE(BackgroundWriter(sink, "head\n").Finish());
  EXPECT_EQ(sink.text, "head\n");
}

}  // namespace
