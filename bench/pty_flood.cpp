// A serial device at full speed on a pseudo-terminal: writes ORBX-like lines ("[0105FF12]\r\n",
// the tag number counting) to the master side as fast as the reader of the slave side drains
// them, for a given time, then closes the master (the reader sees the device go away).
//
// usage: pty_flood --seconds S --link PATH
//   The slave's path is made reachable as the symbolic link PATH; the flood starts when a line
//   arrives on standard input. At its end one line goes to standard output, "bytes=N
//   seconds=T", and the master is closed when the next line arrives (or standard input ends),
//   so that the reader's CPU time can be read while it still runs.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 15;
  std::string link;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--link")) link = argv[i + 1];
  }
  if (link.empty() || seconds <= 0) {
    std::fprintf(stderr, "usage: %s --seconds S --link PATH\n", argv[0]);
    return 2;
  }
  int master = -1, slave = -1;
  char name[256];
  termios raw{};
  cfmakeraw(&raw);
  cfsetispeed(&raw, B115200);
  cfsetospeed(&raw, B115200);
  if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  unlink(link.c_str());
  if (symlink(name, link.c_str()) != 0) {
    std::perror("symlink");
    return 1;
  }
  // The slave stays open here until the flood starts, so that the reader's open finds it set up.
  char go[64];
  if (!std::fgets(go, sizeof go, stdin)) return 1;
  close(slave);

  // 4 KiB of lines per write, the tag number counting from line to line.
  std::string block;
  unsigned tag = 0;
  long long bytes = 0;
  const double start = Now();
  while (Now() - start < seconds) {
    block.clear();
    while (block.size() < 4096) {
      char line[32];
      std::snprintf(line, sizeof line, "[01%04XFF12]\r\n", tag++ & 0xFFFF);
      block += line;
    }
    size_t done = 0;
    while (done < block.size()) {
      const ssize_t w = write(master, block.data() + done, block.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        std::printf("bytes=%lld seconds=%.3f error=%s\n", bytes, Now() - start, std::strerror(errno));
        return 1;
      }
      done += size_t(w);
      bytes += w;
    }
  }
  const double took = Now() - start;
  std::printf("bytes=%lld seconds=%.3f\n", bytes, took);
  std::fflush(stdout);
  (void)!std::fgets(go, sizeof go, stdin);
  close(master);
  unlink(link.c_str());
  return 0;
}
