// The readers' sequence counters, on real files.
#include "mqtt_sequences.h"
#include "mqtt_test_support.h"

namespace koru::test {
namespace {

// A number taken is never given again, even to a process killed right after taking it.
TEST(MqttSequences, SurviveAKill) {
  TempDir dir;
  const std::string folder = dir / "seq";
  const pid_t child = ::fork();
  if (child == 0) {
    MqttSequences seqs;
    std::string error;
    if (!seqs.Open(folder, error)) ::_exit(2);
    for (int i = 0; i < 1000; ++i) seqs.Next("dock/1");
    for (int i = 0; i < 7; ++i) seqs.Next("gate");
    ::kill(::getpid(), SIGKILL);
  }
  int status;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  MqttSequences seqs;
  std::string error;
  ASSERT_TRUE(seqs.Open(folder, error));
  EXPECT_EQ(seqs.Slot("dock/1"), 1000u);
  EXPECT_EQ(seqs.Next("dock/1"), 1001u);
  EXPECT_EQ(seqs.Next("gate"), 8u);
  EXPECT_EQ(seqs.Next("new"), 1u);
  // The output holds a reader's slot for the run: it stays that reader's counter as others come.
  uint64_t& dock = seqs.Slot("dock/1");
  for (int i = 0; i < 300; ++i) seqs.Next("reader" + std::to_string(i));
  ++dock;
  EXPECT_EQ(seqs.Next("dock/1"), 1003u);
  EXPECT_EQ(MqttFileNameOf("dock/1"), "dock%2F1");
}

}  // namespace
}  // namespace koru::test
