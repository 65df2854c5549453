// koru-decode on a line far longer than any buffer, through a pipe: memory stays bounded (the
// receive buffer's cap, as in the window) and what follows the line is still decoded.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "fakes.h"

namespace koru {
namespace {

TEST(DecodeToolPipe, AHugeLineTakesBoundedMemory) {
  const std::string folder = test::MakeTempFolder();
  const std::string outPath = folder + "/out.txt";
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    // Freed blocks held back by the address sanitizer would count as the program's memory.
    ::setenv("ASAN_OPTIONS", "quarantine_size_mb=1:detect_leaks=0", 1);
    ::execl(KORU_DECODE_PATH, KORU_DECODE_PATH, "--mode", "ORBX", "--framing", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::signal(SIGPIPE, SIG_IGN);
  // 160 MB in one line: an unbounded line reader would hold all of it.
  const std::string block(1 << 20, '0');
  bool written = ::write(in[1], "[", 1) == 1;
  for (int i = 0; i < 160 && written; ++i) {
    size_t at = 0;
    while (at < block.size()) {
      const ssize_t n = ::write(in[1], block.data() + at, block.size() - at);
      if (n <= 0) {
        written = false;
        break;
      }
      at += size_t(n);
    }
  }
  const std::string tail = "]\n[0A123456FF]\n";
  written = written && ::write(in[1], tail.data(), tail.size()) == ssize_t(tail.size());
  ::close(in[1]);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(written);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(usage.ru_maxrss, 64L * 1024) << "peak resident memory, KiB";
  // The overlong frame is dropped whole; the next one is decoded.
  const std::string out = test::ReadFile(outPath);
  EXPECT_NE(out.find("[0A123456FF] -> Nv=10  ID=01193046"), std::string::npos) << out.substr(0, 400);
  EXPECT_LT(out.size(), 4096u);
}

}  // namespace
}  // namespace koru
