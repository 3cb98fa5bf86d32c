#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "platform/media/VideoFramePool.h"

namespace {

TEST(VideoFramePoolTest, PicturesComeBackWhenTheirLastHolderLetsGo) {
  media::VideoFramePool pool(64, 32, 2);
  auto a = pool.acquire();
  auto b = pool.acquire();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->width(), 64);
  EXPECT_EQ(a->height(), 32);
  EXPECT_EQ(pool.acquire(), nullptr) << "both pictures are out";
  EXPECT_EQ(pool.available(), 0);

  // A second holder keeps the picture out; the last one returns it.
  media::VideoFrame* first = a.get();
  std::shared_ptr<const media::VideoFrame> encoderCopy = a;
  a.reset();
  EXPECT_EQ(pool.acquire(), nullptr);
  encoderCopy.reset();
  EXPECT_EQ(pool.available(), 1);
  auto again = pool.acquire();
  EXPECT_EQ(again.get(), first) << "the returned picture is reused, not a new one made";
}

TEST(VideoFramePoolTest, PicturesHeldPastThePoolStayValidAndAreFreedByTheirHolder) {
  std::shared_ptr<media::VideoFrame> held;
  {
    media::VideoFramePool pool(32, 16, 3);
    held = pool.acquire();
    auto returned = pool.acquire();
    returned.reset();  // on the free list when the pool goes
  }
  // The sanitizer builds catch a use after free here or a leak of the late return.
  held->fill(1, 2, 3);
  EXPECT_EQ(held->plane(0)[0], 1);
  held.reset();
}

// A producer takes pictures while a consumer on another thread holds a few and lets them go,
// possibly after the pool is gone. No picture may be handed out while someone still holds it.
TEST(VideoFramePoolTest, NeverHandsOutAPictureStillInUseAcrossThreads) {
  constexpr int kCapacity = 3;
  constexpr int kPictures = 500;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::shared_ptr<media::VideoFrame>> queue;
  std::set<const media::VideoFrame*> inUse;
  bool done = false;

  auto pool = std::make_unique<media::VideoFramePool>(16, 16, kCapacity);
  std::thread consumer([&] {
    for (;;) {
      std::shared_ptr<media::VideoFrame> f;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done || !queue.empty(); });
        if (queue.empty()) return;
        f = std::move(queue.front());
        queue.pop_front();
        inUse.erase(f.get());  // marked free before the handle goes, under the same lock
        f.reset();
      }
    }
  });
  for (int handedOut = 0; handedOut < kPictures;) {
    auto f = pool->acquire();
    if (!f) {  // all out: the consumer returns them
      std::this_thread::yield();
      continue;
    }
    ++handedOut;
    f->fill(uint8_t(handedOut), 0, 0);
    std::lock_guard lock(mutex);
    if (!inUse.insert(f.get()).second) ADD_FAILURE() << "a picture was handed out twice";
    queue.push_back(std::move(f));
    cv.notify_one();
  }
  // Some pictures are still queued when the pool goes; the consumer lets them go afterwards.
  pool.reset();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  cv.notify_one();
  consumer.join();
  EXPECT_TRUE(inUse.empty());
}

}  // namespace
