// What the MQTT spool costs in memory and descriptors per spooled message: a spool in a
// temporary folder is filled with small messages (as during a long broker outage), and the
// resident memory grown between two fill levels is divided by the messages added in between,
// so that the payload copies the spool keeps (a fixed amount) do not count. The descriptors
// open are counted at the end, and the time a start takes to read the spool back.
//
// usage: spool_memory [--messages N] [--payload BYTES]
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mqtt_spool.h"

namespace {

long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n - 1;  // the listing's own
}

}  // namespace

int main(int argc, char** argv) {
  size_t messages = 2000000, payloadBytes = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--messages") == 0) messages = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--payload") == 0) payloadBytes = std::strtoull(argv[i + 1], nullptr, 10);
  }
  char tmpl[] = "/tmp/koru-spool-memory-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string folder = std::string(tmpl) + "/spool";
  const int fdsBefore = OpenDescriptors();
  {
    koru::MqttSpool spool;
    if (const koru::Status opened = spool.Open(folder, {messages + 1, uint64_t(1) << 40}, nullptr); !opened) {
      std::fprintf(stderr, "%s\n", opened.Reason().c_str());
      return 1;
    }
    const std::string payload(payloadBytes, 'p');
    // 50 readers, as a site's traffic comes.
    std::vector<std::string> readers, topics;
    for (int r = 0; r < 50; ++r) {
      readers.push_back("reader" + std::to_string(r));
      topics.push_back("koru/site/" + readers.back() + "/reading");
    }
    std::vector<koru::MqttSpool::Item> items;
    auto fill = [&](size_t until) {
      while (spool.Messages() < until) {
        items.clear();
        for (size_t k = 0; k < 100 && spool.Messages() + k < until; ++k) {
          const size_t r = (spool.Messages() + k) % readers.size();
          items.push_back({topics[r], readers[r], 20, false, payload});
        }
        size_t written = 0;
        if (const koru::Status appended = spool.AppendSome(items.data(), items.size(), written); !appended) {
          std::fprintf(stderr, "%s\n", appended.Reason().c_str());
          std::exit(1);
        }
      }
    };
    // The first fifth fills the payload copies and the names; the rest is index alone.
    fill(messages / 5);
    const long before = ResidentKb();
    fill(messages);
    const long after = ResidentKb();
    const double perMessage = double(after - before) * 1024.0 / double(messages - messages / 5);
    std::printf("spool index: %.1f bytes per message (%zu messages of %zu payload bytes; resident %ld -> %ld KiB)\n",
                perMessage, messages, payloadBytes, before, after);
    std::printf("spool descriptors: %d open with %zu segment files\n", OpenDescriptors() - fdsBefore,
                spool.SegmentCount());
  }
  {
    // From the page cache: what a restart soon after a stop costs (a cold disk adds its reading).
    koru::MqttSpool spool;
    const auto start = std::chrono::steady_clock::now();
    if (!spool.Open(folder, {messages + 1, uint64_t(1) << 40}, nullptr)) return 1;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("spool read back at a start: %.0f ms for %.0f MiB (%zu messages)\n", ms, double(spool.Bytes()) / (1 << 20),
                spool.Messages());
  }
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
