/*
 * Checks a pair of in-memory connections whose ends hand whole frames to each other. The tests
 * write at one end and read at the other, covering frame order, the effect of Close on both ends
 * and several threads writing at once. Close is also what ends a reading loop, since frames
 * already queued are still delivered before a read fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "skolvid/connection.hpp"

namespace varkel::skolvid {
namespace {

TEST(MemoryConnPair, FramesArriveWholeAndInOrderBothWays) {
  auto [a, b] = NewMemoryConnPair();
  // The empty frame must arrive as a frame of its own, and 70000 bytes is more than a 16-bit
  // length can count.
  const std::vector<Buffer> frames = {ToBuffer("one"), Buffer{}, Buffer(70000, 0xAB), ToBuffer("last")};
  for (const auto& f : frames) ASSERT_TRUE(a->WriteFrame(f).Ok());
  ASSERT_TRUE(b->WriteFrame(ToBuffer("back")).Ok());
  for (const auto& f : frames) {
    auto got = b->ReadFrame();
    ASSERT_TRUE(got.Ok()) << got.Err().Text();
    EXPECT_EQ(*got, f);
  }
  auto back = a->ReadFrame();
  ASSERT_TRUE(back.Ok());
  EXPECT_EQ(*back, ToBuffer("back"));
}

TEST(MemoryConnPair, FarEndReadsBufferedFramesBeforeEndOfStream) {
  auto [a, b] = NewMemoryConnPair();
  ASSERT_TRUE(a->WriteFrame(ToBuffer("x")).Ok());
  ASSERT_TRUE(a->WriteFrame(ToBuffer("y")).Ok());
  a->Close();
  auto x = b->ReadFrame();
  auto y = b->ReadFrame();
  ASSERT_TRUE(x.Ok());
  ASSERT_TRUE(y.Ok());
  EXPECT_EQ(*x, ToBuffer("x"));
  EXPECT_EQ(*y, ToBuffer("y"));
  EXPECT_TRUE(b->ReadFrame().Failed());
  EXPECT_TRUE(b->WriteFrame(ToBuffer("late")).Failed());
  EXPECT_TRUE(a->WriteFrame(ToBuffer("late")).Failed());
}

TEST(MemoryConnPair, OwnCloseWakesABlockedReader) {
  auto [a, b] = NewMemoryConnPair();
  ASSERT_TRUE(b->WriteFrame(ToBuffer("queued")).Ok());
  // Takes the queued frame out first, otherwise the reader below could return it instead of
  // waiting.
  ASSERT_TRUE(a->ReadFrame().Ok());
  Error readErr;
  std::thread reader([&, conn = a] {
    auto r = conn->ReadFrame();
    readErr = r.Failed() ? r.Err() : Error();
  });
  // Close may run before or after the reader starts waiting; the read must fail either way.
  a->Close();
  reader.join();
  EXPECT_TRUE(readErr.Failed());
  EXPECT_TRUE(a->ReadFrame().Failed());
}

TEST(MemoryConnPair, ConcurrentWritersNeverInterleave) {
  auto [a, b] = NewMemoryConnPair();
  constexpr int kWriters = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, conn = a] {
      for (int i = 0; i < kEach; ++i) {
        // Byte 0 counts the writer's frames and bytes 1 to 63 repeat its number, so mixed frames
        // would show a foreign byte.
        Buffer frame(64, static_cast<uint8_t>(w));
        frame[0] = static_cast<uint8_t>(i);
        ASSERT_TRUE(conn->WriteFrame(frame).Ok());
      }
    });
  }
  for (auto& t : writers) t.join();
  a->Close();
  std::vector<int> next(kWriters, 0);
  for (;;) {
    auto f = b->ReadFrame();
    if (f.Failed()) break;
    ASSERT_EQ(f->size(), 64u);
    const uint8_t w = (*f)[1];
    ASSERT_LT(w, kWriters);
    for (size_t k = 1; k < f->size(); ++k) ASSERT_EQ((*f)[k], w);
    EXPECT_EQ((*f)[0], static_cast<uint8_t>(next[w]));  // each writer's frames stay in order
    ++next[w];
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kEach);
}

}  // namespace
}  // namespace varkel::skolvid
