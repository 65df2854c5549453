// A small program that publishes readings through MqttOutput, for the tests that kill it.
//   mqtt_driver PORT STATE_FOLDER READER[,READER...] RATE COUNT BATCH_MS BATCH_READINGS [WAIT_DELIVERED_S]
// Each reading is given to every reader. Prints "start <last seq before>" once started and
// every reader's counter taken up, then "seq <n> <steady ms>" for every reading given (COUNT
// -1: until killed), both of the first reader; with WAIT_DELIVERED_S, waits that long at most
// for the spool to empty before giving its readings, then stops cleanly and prints "stopped".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_output.h"

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: mqtt_driver PORT STATE READER RATE COUNT BATCH_MS BATCH_READINGS [WAIT_S]\n");
    return 2;
  }
  koru::MqttSettings s;
  s.enabled = true;
  s.host = "127.0.0.1";
  s.port = std::atoi(argv[1]);
  const std::string state = argv[2];
  std::vector<std::string> readers;
  for (std::string list = argv[3];;) {
    const size_t comma = list.find(',');
    readers.push_back(list.substr(0, comma));
    if (comma == std::string::npos) break;
    list.erase(0, comma + 1);
  }
  const std::string& reader = readers.front();
  const int rate = std::atoi(argv[4]);
  const long count = std::atol(argv[5]);
  s.batchMs = std::atoi(argv[6]);
  s.batchReadings = std::atoi(argv[7]);
  const int waitS = argc > 8 ? std::atoi(argv[8]) : 0;
  s.clientId = "koru-driver";

  koru::MqttOutput out(s, "site", state, [](koru::Priority, std::string_view line) {
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
  });
  if (const koru::Status started = out.Start(); !started) {
    std::fprintf(stderr, "%s\n", started.Reason().c_str());
    return 1;
  }
  for (const std::string& r : readers) out.LastSeq(r);
  std::printf("start %llu\n", static_cast<unsigned long long>(out.LastSeq(reader)));
  std::fflush(stdout);
  using Clock = std::chrono::steady_clock;
  if (waitS > 0) {
    const auto until = Clock::now() + std::chrono::seconds(waitS);
    while (Clock::now() < until && (out.Stats().spooled > 0 || !out.Stats().connected))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto period = std::chrono::microseconds(1000000 / std::max(rate, 1));
  auto next = Clock::now();
  for (long i = 0; count < 0 || i < count; ++i) {
    koru::TagReading r;
    r.kind = koru::TagKind::kOrbx;
    const std::string id = std::to_string(1000 + i % 50);
    r.id = id;
    r.idNumber = uint32_t(1000 + i % 50);
    r.level = int(i % 100);
    const std::string frame = "[" + id + " " + std::to_string(i) + "]";
    for (const std::string& name : readers) out.PublishReading(name, r, frame, std::chrono::system_clock::now());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    std::printf("seq %llu %lld\n", static_cast<unsigned long long>(out.LastSeq(reader)), static_cast<long long>(ms));
    std::fflush(stdout);
    next += period;
    std::this_thread::sleep_until(next);
  }
  out.Stop();
  std::printf("stopped\n");
  return 0;
}
