#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "fakes.h"

namespace koru {
namespace {

struct Tap : ConsoleTap {
  std::string bytes;
  void WritePiece(std::string_view b) override { bytes.append(b); }
};

TEST(Console, PiecesWrapAtTheLineLimit) {
  ConsoleModel c;
  Tap tap;
  c.SetTap(&tap);
  c.lineLimit = 64;
  const std::string piece(20, 'x');
  for (int i = 0; i < 5; ++i) c.Append(piece, Rgb(1, 2, 3), false, false);
  // The fourth piece would make 80 > 64: it is appended with a line break after it.
  ASSERT_EQ(c.LineCount(), 2u);
  EXPECT_EQ(c.Line(0).text, std::string(80, 'x'));
  EXPECT_EQ(c.Line(1).text, piece);
  EXPECT_EQ(tap.bytes, std::string(80, 'x') + "\n" + piece);
  EXPECT_EQ(c.runningLength, 20);
}

TEST(Console, LineBreakRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> pieces;
    std::string text;
    int running;
  };
  const Case cases[] = {
      {"newline inside resets the count", {{"abc", false}, {"de\nfg", false}}, "abcde\nfg", 0},
      {"line feed flag ends the line", {{"ab", false}, {"cd", true}}, "abcd\n", 0},
      {"empty with line feed adds an empty line", {{"", true}}, "\n", 0},
      {"empty without line feed adds nothing", {{"ab", false}, {"", false}}, "ab", 2},
  };
  for (const Case& k : cases) {
    ConsoleModel c;
    for (auto& [t, lf] : k.pieces) c.Append(t, Rgb(0, 0, 0), false, lf);
    EXPECT_EQ(c.Text(), k.text) << k.name;
    EXPECT_EQ(c.runningLength, k.running) << k.name;
  }
}

// Devices end their lines with CR, LF or CR LF: each is one line of the console, however the
// pieces cut them, while the log keeps every byte.
TEST(Console, CarriageReturnLineFeedAndTheirPairEachEndOneLine) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> pieces;
    std::vector<std::string> lines;
    int running;
  };
  const Case cases[] = {
      {"CR alone", {{"OK0\rOK1\rOK2", false}}, {"OK0", "OK1", "OK2"}, 0},
      {"LF alone", {{"OK0\nOK1\n", false}}, {"OK0", "OK1", ""}, 0},
      {"CR LF is one break", {{"OK0\r\nOK1\r\n", false}}, {"OK0", "OK1", ""}, 0},
      {"LF CR is two", {{"a\n\rb", false}}, {"a", "", "b"}, 0},
      {"CR CR is two", {{"a\r\rb", false}}, {"a", "", "b"}, 0},
      {"CR then LF in the next piece", {{"OK0\r", false}, {"\nOK1", false}}, {"OK0", "OK1"}, 0},
      {"CR then the line-feed flag", {{"OK0\r", true}, {"x", false}}, {"OK0", "x"}, 1},
      {"CR then an empty line-feed piece", {{"OK0\r", false}, {"", true}, {"x", false}}, {"OK0", "x"}, 1},
      {"a byte between CR and LF", {{"a\r", false}, {"b", false}, {"\nc", false}}, {"a", "b", "c"}, 0},
      {"CR at the line limit", {{std::string(60, 'x'), false}, {"\r", false}, {"y", false}},
       {std::string(60, 'x'), "y"}, 1},
  };
  for (const Case& k : cases) {
    ConsoleModel c;
    Tap tap;
    c.SetTap(&tap);
    std::string bytes;
    for (auto& [t, lf] : k.pieces) {
      c.Append(t, Rgb(0, 0, 0), false, lf);
      bytes += t + (lf ? "\n" : "");
    }
    std::vector<std::string> lines;
    for (size_t i = 0; i < c.LineCount(); ++i) lines.push_back(c.Line(i).text);
    EXPECT_EQ(lines, k.lines) << k.name;
    EXPECT_EQ(c.runningLength, k.running) << k.name;
    EXPECT_EQ(tap.bytes, bytes) << k.name;
  }
}

TEST(Console, CarriageReturnLinesAreTrimmedLikeAnyOther) {
  ConsoleModel c;
  for (int i = 0; i < 1100; ++i) c.Append("OK" + std::to_string(i) + "\r", Rgb(0, 0, 0), false, false);
  // Counted as lines, the trim keeps the console within its maximum.
  EXPECT_LE(c.LineCount(), ConsoleModel::kMaxLines);
  EXPECT_EQ(c.RemovedLines() + c.LineCount(), 1101u);
  EXPECT_EQ(c.Line(c.LineCount() - 2).text, "OK1099");
}

TEST(Console, TrimRemovesTheOlderHalfBeforeInserting) {
  ConsoleModel c;
  for (int i = 0; i < 1023; ++i) c.Append("line " + std::to_string(i), Rgb(0, 0, 0), false, true);
  ASSERT_EQ(c.LineCount(), 1024u);  // 1023 lines and the empty current line
  c.Append("new", Rgb(9, 9, 9), false, true);
  // Lines 0 to 511 went; the new text follows the remaining 512 lines.
  ASSERT_EQ(c.LineCount(), 513u);
  EXPECT_EQ(c.Line(0).text, "line 512");
  EXPECT_EQ(c.Line(510).text, "line 1022");
  EXPECT_EQ(c.Line(511).text, "new");
  EXPECT_EQ(c.RemovedLines(), 512u);
  EXPECT_EQ(c.Line(511).runs.front().colour, Rgb(9, 9, 9));
}

TEST(Console, LongLinesDoNotGrowTheConsoleWithoutBound) {
  ConsoleModel c;
  const std::string frame = "[" + std::string(100 * 1024, 'x') + "]";
  for (int i = 0; i < 1500; ++i) c.Append(frame, Rgb(127, 127, 127), false, true);
  size_t bytes = 0;
  for (size_t i = 0; i < c.LineCount(); ++i) bytes += c.Line(i).text.size();
  EXPECT_LE(bytes, ConsoleModel::kMaxBytes + frame.size());
  EXPECT_EQ(c.Line(c.LineCount() - 2).text, frame);
}

TEST(Console, ClearKeepsTheRunningLengthAndTheLog) {
  ConsoleModel c;
  Tap tap;
  c.SetTap(&tap);
  c.Append("0123456789", Rgb(0, 0, 0), false, false);
  c.Clear();
  EXPECT_EQ(c.Text(), "");
  EXPECT_EQ(c.runningLength, 10);
  EXPECT_EQ(tap.bytes, "0123456789");
  c.Append("x", Rgb(0, 0, 0), true, false);  // the append's own clear flag resets it
  EXPECT_EQ(c.runningLength, 1);
}

TEST(Console, ColourRunsFollowThePieces) {
  ConsoleModel c;
  c.Append("ab", Rgb(1, 0, 0), false, false);
  c.Append("cd", Rgb(1, 0, 0), false, false);
  c.Append("ef", Rgb(0, 1, 0), false, true);
  ASSERT_EQ(c.Line(0).runs.size(), 2u);
  EXPECT_EQ(c.Line(0).runs[1].start, 4u);
  EXPECT_EQ(c.Line(0).runs[1].colour, Rgb(0, 1, 0));
}

TEST(Console, WriteToFileReplacesTheFileAndReportsFailures) {
  test::FakeSession fs;
  auto& s = fs.session;
  s.AppendToConsole("first", Rgb(0, 0, 0), false, true);
  s.AppendToConsole("second", Rgb(0, 0, 0), false, false);
  std::string path = fs.folder + "/out.txt";
  test::WriteFile(path, "old content that is longer");
  fs.dialogs.saveAnswers.push_back(path);
  s.Command(32781);
  EXPECT_EQ(test::ReadFile(path), "first\nsecond\n");
  EXPECT_EQ(fs.dialogs.saveChoices.at(0).filter, "Text files (*.txt)|*.txt|All Files (*.*)|*.*||");

  fs.dialogs.saveAnswers.push_back(fs.folder + "/missing/dir/out.txt");
  s.Command(32781);
  ASSERT_EQ(fs.dialogs.boxes.size(), 1u);
  EXPECT_EQ(fs.dialogs.boxes[0].text, "No such file or directory");

  fs.dialogs.saveAnswers.push_back("/dev/full");  // opens, but takes no byte
  s.Command(32781);
  ASSERT_EQ(fs.dialogs.boxes.size(), 2u);
  EXPECT_EQ(fs.dialogs.boxes[1].text, "No space left on device");
}

TEST(Console, SaveTextCutsEachLineAt2048Bytes) {
  const std::string folder = test::MakeTempFolder();
  ConsoleModel c;
  c.Append(std::string(3000, 'a'), Rgb(0, 0, 0), false, true);
  c.Append("b", Rgb(0, 0, 0), false, false);
  const Status saved = c.SaveText(folder + "/out.txt");
  EXPECT_TRUE(saved.Ok()) << saved.Reason();
  EXPECT_EQ(test::ReadFile(folder + "/out.txt"), std::string(2048, 'a') + "\nb\n");
  test::RemoveFolder(folder);
}

// Each failure keeps the system's text as it reads alone in a box, and its errno.
TEST(Console, SaveTextFailuresSayWhyWithTheErrno) {
  const std::string folder = test::MakeTempFolder();
  ConsoleModel c;
  c.Append("line", Rgb(0, 0, 0), false, true);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {folder + "/missing/out.txt", ENOENT},  // the open fails
      {folder, EISDIR},                       // the open fails on a folder
      {"/dev/full", ENOSPC},                  // the write fails
  };
  for (const auto& k : cases) {
    const Status saved = c.SaveText(k.path);
    EXPECT_FALSE(saved.Ok()) << k.path;
    EXPECT_EQ(saved.Error(), k.error) << k.path;
    EXPECT_EQ(saved.Reason(), std::strerror(k.error)) << k.path;
  }
  test::RemoveFolder(folder);
}

}  // namespace
}  // namespace koru

namespace koru {
namespace {

// A console that keeps no text composes the same bytes as one that keeps it: the trims (by
// line count and by size) reset the running length at the same pieces.
TEST(Console, KeepingNoTextComposesTheSameBytes) {
  ConsoleModel full, lengths;
  lengths.KeepNoText();
  Tap fullTap, lengthsTap;
  full.SetTap(&fullTap);
  lengths.SetTap(&lengthsTap);
  uint32_t x = 1;
  for (int i = 0; i < 8000; ++i) {
    x = x * 1103515245u + 12345u;
    const size_t size = (x >> 8) % 7 == 0 ? 30000 + (x >> 16) % 9000 : (x >> 16) % 50;
    std::string piece(size, 'a' + char(i % 26));
    if ((x >> 4) % 5 == 0 && !piece.empty()) piece[size / 2] = '\n';
    if ((x >> 6) % 7 == 0 && !piece.empty()) piece[size / 3] = '\r';  // CR LF is one break
    const bool lineFeed = (x >> 12) % 3 == 0;
    const bool clear = i == 7000;
    full.Append(piece, Rgb(1, 2, 3), clear, lineFeed);
    lengths.Append(piece, Rgb(1, 2, 3), clear, lineFeed);
    ASSERT_EQ(full.runningLength, lengths.runningLength) << "piece " << i;
  }
  EXPECT_GT(full.RemovedLines(), 2000u);
  EXPECT_EQ(full.RemovedLines(), lengths.RemovedLines());
  lengths.Flush();
  EXPECT_TRUE(fullTap.bytes == lengthsTap.bytes);
  EXPECT_EQ(lengths.LineCount(), 1u) << "no text kept";
}

// Without its text, the console gathers the composed bytes and hands them over in blocks, when
// its buffer fills and at Flush, not at commits: the same bytes a piece-by-piece tap gets
// (pieces past the buffer included), in few calls.
TEST(Console, WithoutTextTheBytesReachTheTapInBlocks) {
  struct Counting : Tap {
    int calls = 0;
    void WritePiece(std::string_view b) override {
      ++calls;
      Tap::WritePiece(b);
    }
  };
  ConsoleModel pieces, gathered;
  gathered.KeepNoText();
  Tap pieceTap;
  Counting gatherTap;
  pieces.SetTap(&pieceTap);
  gathered.SetTap(&gatherTap);
  uint32_t x = 7;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    const size_t size = i % 500 == 3 ? 70000 + (x >> 16) % 100 : (x >> 16) % 40;
    std::string piece(size, 'a' + char(i % 26));
    if ((x >> 4) % 9 == 0 && !piece.empty()) piece[size / 2] = '\n';
    const bool lineFeed = (x >> 12) % 3 == 0;
    pieces.Append(piece, Rgb(1, 2, 3), false, lineFeed);
    gathered.Append(piece, Rgb(1, 2, 3), false, lineFeed);
    if (i % 100 == 99) {
      gathered.Flush();
      ASSERT_EQ(gatherTap.bytes, pieceTap.bytes) << "after piece " << i;
    }
  }
  EXPECT_LT(gatherTap.calls, 300) << "bytes gathered, not handed over piece by piece";
  gathered.Append("last", Rgb(1, 2, 3), false, true);
  pieces.Append("last", Rgb(1, 2, 3), false, true);
  gathered.SetTap(nullptr);  // the old tap gets what it was owed
  EXPECT_TRUE(gatherTap.bytes == pieceTap.bytes);

  // Commits hand nothing over under a buffer's worth; a full buffer is handed over, the rest
  // at Flush.
  ConsoleModel lazy;
  lazy.KeepNoText();
  Counting lazyTap;
  lazy.SetTap(&lazyTap);
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece = "piece " + std::to_string(i);
    lazy.Append(piece, Rgb(1, 2, 3), false, true);
    expected += piece + '\n';
    lazy.Commit();
  }
  EXPECT_EQ(lazyTap.calls, 0) << "under a buffer's worth, nothing handed over at commits";
  lazy.Append(std::string(70000, 'y'), Rgb(1, 2, 3), false, true);
  expected += std::string(70000, 'y') + '\n';
  EXPECT_GE(lazyTap.calls, 1) << "a full buffer is handed over";
  lazy.Append("end", Rgb(1, 2, 3), false, false);
  expected += "end";
  lazy.Flush();
  EXPECT_EQ(lazyTap.bytes, expected);
}

// A tap that fails while taking the bytes removes itself from the console (as the CSV log does
// on a write error): the console neither writes to it again nor loses its own state.
TEST(Console, ATapMayRemoveItselfWhileTakingBytes) {
  struct Failing : ConsoleTap {
    ConsoleModel* console = nullptr;
    int calls = 0;
    void WritePiece(std::string_view) override {
      ++calls;
      console->SetTap(nullptr);
    }
  };
  for (const bool keepText : {true, false}) {
    ConsoleModel c;
    if (!keepText) c.KeepNoText();
    Failing failing;
    failing.console = &c;
    c.SetTap(&failing);
    c.Append("one", Rgb(1, 2, 3), false, true);
    c.Commit();
    c.Append(std::string(70000, 'x'), Rgb(1, 2, 3), false, true);  // past the gathering buffer
    c.Commit();
    c.Append("two", Rgb(1, 2, 3), false, true);
    c.Flush();
    EXPECT_EQ(failing.calls, 1) << "keepText " << keepText;
    EXPECT_EQ(c.Generation(), 3u) << "keepText " << keepText;
    if (keepText) {
      EXPECT_EQ(c.LineCount(), 4u);
    }
  }
}

// Pieces put together in one call compose what they compose one by one: the line limit, line
// breaks inside, trims by line count and by size, text kept or not.
TEST(Console, PiecesPutTogetherComposeAsOneByOne) {
  for (const bool keepText : {false, true}) {
    ConsoleModel single, together;
    if (!keepText) {
      single.KeepNoText();
      together.KeepNoText();
    }
    single.lineLimit = together.lineLimit = 90;
    Tap singleTap, togetherTap;
    single.SetTap(&singleTap);
    together.SetTap(&togetherTap);
    uint32_t x = 3;
    for (int i = 0; i < 20000; ++i) {
      x = x * 1103515245u + 12345u;
      std::string text;
      std::vector<PieceEnd> ends;
      const int count = 1 + int((x >> 8) % 9);
      for (int k = 0; k < count; ++k) {
        x = x * 1103515245u + 12345u;
        const size_t size = (x >> 20) % 500 == 0 ? 20000 : (x >> 16) % 14;
        text += std::string(size, char('a' + k));
        if ((x >> 5) % 61 == 0 && !text.empty()) text.back() = (x >> 7) % 2 ? '\n' : '\r';
        ends.push_back({uint32_t(text.size()), Rgb(k, 0, 0)});
      }
      const bool lineFeed = (x >> 11) % 5 != 0;
      together.PutPieces(text, ends.data(), ends.size(), lineFeed);
      size_t start = 0;
      for (size_t k = 0; k < ends.size(); ++k) {
        single.Put(std::string_view(text).substr(start, ends[k].end - start), ends[k].colour,
                   lineFeed && k + 1 == ends.size());
        start = ends[k].end;
      }
      ASSERT_EQ(together.runningLength, single.runningLength) << "line " << i;
      ASSERT_EQ(together.LineCount(), single.LineCount()) << "line " << i;
      ASSERT_EQ(together.Generation(), single.Generation()) << "line " << i;
    }
    single.Flush();
    together.Flush();
    EXPECT_GT(single.RemovedLines(), 10000u);
    EXPECT_EQ(together.RemovedLines(), single.RemovedLines());
    EXPECT_TRUE(singleTap.bytes == togetherTap.bytes) << "keepText " << keepText;
    if (keepText) {
      EXPECT_EQ(together.Text(), single.Text());
    }
  }
}

}  // namespace
}  // namespace koru
