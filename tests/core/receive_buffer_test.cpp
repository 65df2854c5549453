#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "receive_buffer.h"

namespace koru {
namespace {

TEST(ReceiveBuffer, TheCapKeepsTheFirstStartWithinTheLastCapBytes) {
  struct Case {
    std::string text, start, alt;
    size_t cap;
    std::string kept;
  };
  const Case cases[] = {
      {"ab[cd[ef[gh", "[", "", 6, "[ef[gh"},  // the start at 2 is too far back
      {"ab[cd[ef[gh", "[", "", 3, "[gh"},
      {"ab[cd(ef[gh", "[", "(", 6, "(ef[gh"},  // the alternate start counts too
      {"abcdefgh", "[", "", 4, ""},           // no start at all: nothing can become a frame
      {"abc5Bxx5", "5B", "", 3, "5"},         // a delimiter split at the end may still complete
      {"ab[cd", "[", "", 10, "ab[cd"},         // under the cap: untouched
  };
  for (const Case& c : cases) {
    ReceiveBuffer b;
    b.Append(c.text);
    b.EnforceCap(c.start, c.alt, c.cap);
    EXPECT_EQ(b.Text(), c.kept) << c.text << " cap " << c.cap;
  }
}

TEST(ReceiveBuffer, ErasingFromTheFrontKeepsTextAndSearchesRight) {
  ReceiveBuffer b;
  std::string model;
  for (int i = 0; i < 2000; ++i) {
    const std::string chunk = "x[" + std::to_string(i) + "]";
    b.Append(chunk);
    model += chunk;
    const size_t n = size_t(i % 7);
    b.Erase(n);
    model.erase(0, std::min(n, model.size()));
    if (i % 300 == 299) {  // new text: nothing remembered of the old may skip any of it
      model = model.substr(0, model.size() / 2) + "]";
      b.Replace(model);
    }
    ASSERT_EQ(b.View(), model);
    const size_t want = model.find(']');
    EXPECT_EQ(b.Find("]"), want);
  }
  EXPECT_EQ(b.Text(), model);
}

TEST(ReceiveBuffer, SearchesResumeWhereTheyStopped) {
  ReceiveBuffer b;
  b.Append("abc5");
  EXPECT_EQ(b.Find("5B"), ReceiveBuffer::npos);
  b.Append("Bxx");  // a delimiter split across two chunks is still found
  EXPECT_EQ(b.Find("5B"), 3u);
  b.Erase(2);
  EXPECT_EQ(b.Find("5B"), 1u);
  EXPECT_EQ(b.Find("x", 2), 3u);
  // New text is searched from its start, whatever was searched in vain before.
  b.Replace("abcdefgh");
  EXPECT_EQ(b.Find("]"), ReceiveBuffer::npos);
  b.Replace("a]");
  EXPECT_EQ(b.Find("]"), 1u);
  b.Clear();
  b.Append("]");
  EXPECT_EQ(b.Find("]"), 0u);
}

}  // namespace
}  // namespace koru
