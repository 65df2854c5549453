#pragma once
// The disk spool of messages that the broker has not acknowledged yet. Used by one thread at a
// time (MqttOutput's spool thread).
//
// Layout in its folder: segment files "<first id, 16 hex digits>.seg" of records appended in
// order, each beside a "<same>.done" file listing the ids of its records that were acknowledged
// or dropped, and, once the segment is finished, where its ids end. A segment whose records are
// all done is deleted. Every record carries a CRC; ids follow each other within a segment.
// Nothing is synced on each write: what write() handed to the kernel survives the process
// being killed; Sync() puts it on the disk (the spool thread calls it about once a second).
//
// What a previous run left is read back with suspicion: only regular files are opened (a link
// or a device in a segment's place is moved aside), a segment is read no further than the
// largest one this spool writes, and a damaged record is skipped: reading goes on at the next
// record whose header, length and CRC hold. The messages lost to damage are counted (from the
// ids around the damage, or the segment's end) and their ids written as done, so that the next
// start does not count them again.
//
// Descriptors do not grow with the spool: the folder, the segment being written, one older
// segment being read and one done file being appended to are open at most.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "status.h"
#include "text.h"

namespace koru {

class MqttSpool {
 public:
  // The largest payload a record holds (MQTT's own bound on a packet is just under 256 MiB).
  static constexpr uint64_t kMaxPayload = uint64_t(256) << 20;
  // Segments are cut at 1/16 of the byte bound, within these; one record may pass the cut.
  static constexpr uint64_t kMinSegment = uint64_t(64) << 10;
  static constexpr uint64_t kMaxSegment = uint64_t(4) << 20;

  struct Limits {
    size_t messages = 100000;
    uint64_t bytes = uint64_t(64) << 20;
  };
  // Topic and reader of a message: one per reader, shared by all its messages.
  struct Stream {
    std::string topic, reader;
  };
  // One spooled message in memory (the index): 32 bytes, its payload on the disk.
  struct Pending {
    uint64_t id = 0;
    const Stream* stream = nullptr;
    uint32_t readings = 0;
    uint32_t size = 0;  // bytes of its record on the disk
    uint32_t at = 0;    // where its record starts in its segment
    bool retain = false;
    bool handed = false;  // given to the client library, its acknowledgement awaited
    bool gone = false;    // done: its place in the index not reclaimed yet
    const std::string& Topic() const { return stream->topic; }
    const std::string& Reader() const { return stream->reader; }
  };
  // Called for each message dropped to keep the bounds.
  using DropFn = std::function<void(const Pending&)>;
  // What damage in the files a previous run left cost, found by Open.
  struct Lost {
    uint64_t messages = 0;
    uint64_t readings = 0;  // as the damaged records still tell; one per message that does not
    bool readingsExact = true;
    std::map<std::string, uint64_t, std::less<>> readingsByReader;  // where a record still names it
  };

  MqttSpool() = default;
  ~MqttSpool();
  MqttSpool(const MqttSpool&) = delete;
  MqttSpool& operator=(const MqttSpool&) = delete;

  // Creates the folder if needed and reads what a previous run left; refused when the folder
  // cannot be used. notes receives one line per damaged or repaired file.
  Status Open(const std::string& folder, Limits limits, DropFn onDrop, std::vector<std::string>* notes = nullptr);
  void Close();
  const Lost& LostAtOpen() const { return lost_; }

  // Writes a record; the oldest messages not handed to the client are dropped first when the
  // new one would pass a bound. Its id in *id once written.
  Status Append(std::string_view topic, std::string_view reader, uint32_t readings, bool retain,
                std::string_view payload, uint64_t* id = nullptr);
  struct Item {
    std::string_view topic, reader;
    uint32_t readings = 0;
    bool retain = false;
    std::string_view payload;
  };
  // Several messages with one write: the first `count` items, or as many of them as the current
  // segment and the bounds take (at least one). `written` says how many, in order, with ids
  // following each other; none when refused (nothing kept). A payload larger than kMaxPayload,
  // a topic or reader name longer than 65535 bytes is refused.
  Status AppendSome(const Item* items, size_t count, size_t& written);
  // The oldest message not handed yet, or null. Valid until the next call that changes the spool.
  Pending* NextToHand();
  Status ReadPayload(const Pending& p, std::string& payload);
  // ReadPayload for a message about to be handed: the copy kept in memory is moved out.
  Status TakePayload(Pending& p, std::string& payload);
  void MarkHanded(uint64_t id);
  const Pending* Find(uint64_t id) const;
  // Acknowledged (or given up): the record leaves the spool.
  void Done(uint64_t id);
  // Handed messages become unhanded again: after a restart of the client.
  void UnhandAll();
  // Writes the acknowledgements noted by Done: once per round rather than once per message.
  // Until then a crash delivers those messages again (a duplicate, never a loss).
  void FlushDone();
  // Flushes the files written to the disk (FlushDone first).
  void Sync();

  size_t Messages() const { return live_; }
  uint64_t Bytes() const { return liveBytes_; }
  size_t Handed() const { return handed_; }
  const std::string& Folder() const { return folder_; }
  // Segment files on disk now (for tests of the cleanup).
  size_t SegmentCount() const { return segments_.size(); }

 private:
  struct Segment {
    uint64_t size = 0;  // bytes of whole records
    size_t live = 0;
    std::string doneBuf;  // ids done, not yet appended to the done file
  };
  using SegmentIt = std::map<uint64_t, Segment>::iterator;

  // nextFirst: the first id of the next segment (0: none).
  Status LoadSegment(uint64_t first, uint64_t nextFirst, std::vector<std::string>& notes);
  Status StartSegment(uint64_t firstId);
  // Why a segment's file could not be opened, from errno.
  Status SegmentFault(uint64_t first) const;
  // The segment being written is written no more: its end noted, its descriptor closed.
  void FinishSegment();
  bool DropOldestUnhanded();
  void Forget(size_t index);
  void RemoveSegment(SegmentIt it);
  void CloseFiles();
  size_t IndexOf(uint64_t id) const;  // entries_.size() when absent
  SegmentIt SegmentOf(uint64_t id);
  Status ReadFd(uint64_t first, int& fd);  // the segment's descriptor for reading
  bool AppendDone(uint64_t first, std::string_view ids);
  void MoveAside(const std::string& name, std::vector<std::string>& notes, const std::string& why);
  const Stream* StreamOf(std::string_view topic, std::string_view reader);

  std::string folder_;
  int dirFd_ = -1;
  Limits limits_;
  DropFn onDrop_;
  Lost lost_;

  // Ordered by id; done entries stay (marked gone) until they reach the front or the index is
  // compacted.
  std::deque<Pending> entries_;
  size_t live_ = 0, gone_ = 0;
  // Every stream seen, never removed (nodes do not move: pointers stay valid).
  std::unordered_map<std::string, Stream, TextHash, std::equal_to<>> streams_;
  // Payload copies of the newest messages, so that handing them needs no read back.
  std::unordered_map<uint64_t, std::string> copies_;
  std::string record_;
  std::map<uint64_t, Segment> segments_;  // by first id
  std::set<uint64_t> doneOwed_;      // segments with ids in their doneBuf
  std::set<uint64_t> doneUnsynced_;  // segments whose done file was written since the last Sync
  int writeFd_ = -1;            // the segment this run appends to: the last of segments_
  uint64_t writeFirst_ = 0;
  int readFd_ = -1;             // an older segment being read
  uint64_t readFirst_ = 0;
  int doneFd_ = -1;             // a done file being appended to
  uint64_t doneFirst_ = 0;
  bool writeDirty_ = false;
  uint64_t nextId_ = 1;
  uint64_t liveBytes_ = 0;
  size_t handed_ = 0;
  // Every pending message with a smaller id is handed: the search for the next starts here.
  uint64_t handCursor_ = 0;
  uint64_t cachedBytes_ = 0;  // in copies_
  uint64_t segmentLimit_ = kMaxSegment;
};

}  // namespace koru
