// The one write queue of the serial and TCP links, on a real socket pair: bytes that the peer
// does not take at once wait and leave in order, the limit refuses an order whole, and a dead
// peer ends the flush with its error.
#include "write_queue.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace koru {
namespace {

ssize_t Send(int fd, const char* data, size_t size) { return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); }

struct Pair {
  int fd[2] = {-1, -1};
  Pair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0);
    int small = 4096;
    ::setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fd[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  std::string Drain() {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd[1], buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    return got;
  }
};

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('A' + i % 23);
  return s;
}

TEST(WriteQueue, WhatThePeerCannotTakeWaitsAndLeavesInOrder) {
  Pair p;
  WriteQueue q;
  const std::string first = Pattern(300000), second = "<second order>";
  ASSERT_EQ(q.Push(first), 0);
  EXPECT_EQ(q.Flush(p.fd[0], Send), EAGAIN);
  EXPECT_GT(q.Queued(), 0u);
  ASSERT_EQ(q.Push(second), 0);
  std::string got;
  for (int round = 0; round < 10000 && q.Queued() != 0; ++round) {
    got += p.Drain();
    const int r = q.Flush(p.fd[0], Send);
    ASSERT_TRUE(r == 0 || r == EAGAIN) << r;
  }
  got += p.Drain();
  EXPECT_EQ(q.Queued(), 0u);
  EXPECT_EQ(got, first + second);
}

TEST(WriteQueue, TheLimitRefusesAnOrderWholeAndClearSaysWhatWasDropped) {
  WriteQueue q;
  ASSERT_EQ(q.Push(std::string(WriteQueue::kLimit - 10, 'x')), 0);
  EXPECT_TRUE(q.CanTake(10));
  EXPECT_FALSE(q.CanTake(11));
  EXPECT_EQ(q.Push(std::string(11, 'y')), ENOBUFS);
  EXPECT_EQ(q.Queued(), WriteQueue::kLimit - 10) << "nothing of a refused order is queued";
  EXPECT_EQ(q.Clear(), WriteQueue::kLimit - 10);
  EXPECT_EQ(q.Queued(), 0u);
}

TEST(WriteQueue, APeerThatWentAwayEndsTheFlushWithItsError) {
  Pair p;
  ::close(p.fd[1]);
  p.fd[1] = -1;
  WriteQueue q;
  ASSERT_EQ(q.Push("[PING]"), 0);
  EXPECT_EQ(q.Flush(p.fd[0], Send), EPIPE);
  EXPECT_EQ(q.Queued(), 6u) << "the bytes stay until the link is closed";
}

}  // namespace
}  // namespace koru
