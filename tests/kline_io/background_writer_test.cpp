// The bytes handed to a BackgroundWriter reach its sink whole and in order,
// more of them than wait at once; none after the sink refused some.
#include "background_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes its first `room` writes, refuses the rest.
struct Sink : kline_io::ByteSink {
  explicit Sink(std::size_t writes) : room(writes) {}
  bool Write(const char* data, std::size_t size) override {
    if (room == 0) return false;
    --room;
    pieces.emplace_back(data, size);
    return true;
  }
  std::size_t room;
  std::vector<std::string> pieces;
};

TEST(BackgroundWriter, WritesWhatItIsGivenInOrder) {
  constexpr std::size_t kPieces = 20 * kline_io::BackgroundWriter::kWaiting;
  std::vector<std::string> given;
  for (std::size_t i = 0; i < kPieces; ++i) {
    given.push_back(std::to_string(i) + std::string(i % 7 * 1000, 'x'));
  }
  for (const std::size_t room : {kPieces, std::size_t(0), std::size_t(13)}) {
    SCOPED_TRACE(room);
    Sink sink(room);
    kline_io::BackgroundWriter writer(sink);
    for (std::string piece : given) {
      writer.Give(piece);
      EXPECT_EQ(piece, "");
    }
    EXPECT_EQ(writer.Finish(), room == kPieces);
    EXPECT_EQ(writer.Finish(), room == kPieces);
    std::vector<std::string> taken = given;
    taken.resize(room);  // the first `room`, and none after
    EXPECT_EQ(sink.pieces, taken);
  }
}

}  // namespace
