#pragma once
// The disk spool of messages that the broker has not acknowledged yet. Used by one thread at a
// time (MqttOutput's spool thread).
//
// Layout in its folder: segment files "<first id, 16 hex digits>.seg" of records appended in
// order, each beside a "<same>.done" file listing the ids of its records that were acknowledged
// or dropped. A segment whose records are all done is deleted. Every record carries a CRC: one
// cut short by a kill is cut off when the spool is opened again. Nothing is synced on each
// write: what write() handed to the kernel survives the process being killed; Sync() puts it
// on the disk (the spool thread calls it about once a second).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "text.h"

namespace koru {

class MqttSpool {
 public:
  struct Limits {
    size_t messages = 100000;
    uint64_t bytes = uint64_t(64) << 20;
  };
  struct Pending {
    uint64_t id = 0;
    // Texts shared by every message of a reader (the spool's own copies, NUL-terminated): a
    // long outage holds a million of these entries.
    std::string_view topic;
    std::string_view reader;
    uint32_t readings = 0;
    bool retain = false;
    uint64_t size = 0;  // bytes on disk
    bool handed = false;  // given to the client library, its acknowledgement awaited
    uint64_t segment = 0;     // first id of its segment
    uint64_t payloadAt = 0;   // offset of the payload in the segment
    uint32_t payloadSize = 0;
    std::string payload;  // a copy kept from Append until handed, when memory allows
  };
  // Called for each message dropped to keep the bounds.
  using DropFn = std::function<void(const Pending&)>;

  MqttSpool() = default;
  ~MqttSpool();
  MqttSpool(const MqttSpool&) = delete;
  MqttSpool& operator=(const MqttSpool&) = delete;

  // Creates the folder if needed and reads what a previous run left; false with error set when
  // the folder cannot be used. notes receives one line per repaired segment.
  bool Open(const std::string& folder, Limits limits, DropFn onDrop, std::string& error,
            std::vector<std::string>* notes = nullptr);
  void Close();

  // Writes a record; the oldest messages not handed to the client are dropped first when the
  // new one would pass a bound. Returns its id, 0 when it could not be written (error set).
  uint64_t Append(std::string_view topic, std::string_view reader, uint32_t readings, bool retain,
                  std::string_view payload, std::string& error);
  struct Item {
    std::string_view topic, reader;
    uint32_t readings = 0;
    bool retain = false;
    std::string_view payload;
  };
  // Several messages with one write: the first `count` items, or as many of them as the current
  // segment and the bounds take (at least one). Returns how many were written, in order, with
  // ids following each other; 0 when the write failed (error set, nothing kept).
  size_t AppendSome(const Item* items, size_t count, std::string& error);
  // The oldest message not handed yet, or null.
  Pending* NextToHand();
  bool ReadPayload(const Pending& p, std::string& payload, std::string& error);
  // ReadPayload for a message about to be handed: the copy kept in memory is moved out.
  bool TakePayload(Pending& p, std::string& payload, std::string& error);
  void MarkHanded(uint64_t id);
  const Pending* Find(uint64_t id) const {
    auto it = pending_.find(id);
    return it == pending_.end() ? nullptr : &it->second;
  }
  // Acknowledged (or given up): the record leaves the spool.
  void Done(uint64_t id);
  // Handed messages become unhanded again: after a restart of the client.
  void UnhandAll();
  // Writes the acknowledgements noted by Done: once per round rather than once per message.
  // Until then a crash delivers those messages again (a duplicate, never a loss).
  void FlushDone();
  // Flushes the open files to the disk (FlushDone first).
  void Sync();

  size_t Messages() const { return pending_.size(); }
  uint64_t Bytes() const { return liveBytes_; }
  size_t Handed() const { return handed_; }
  const std::string& Folder() const { return folder_; }
  // Segment files on disk now (for tests of the cleanup).
  size_t SegmentCount() const { return segments_.size(); }

 private:
  struct Segment {
    std::string path;  // without extension
    int fd = -1;
    int doneFd = -1;
    uint64_t size = 0;
    size_t live = 0;
    bool dirty = false;
    std::string doneBuf;  // ids acknowledged, not yet written to the done file
  };
  bool LoadSegment(uint64_t firstId, std::vector<std::string>* notes, std::string& error);
  bool StartSegment(uint64_t firstId, std::string& error);
  bool DropOldestUnhanded();
  void Forget(std::map<uint64_t, Pending>::iterator it);
  void RemoveSegment(std::map<uint64_t, Segment>::iterator it);

  std::string folder_;
  Limits limits_;
  DropFn onDrop_;
  std::string_view Name(std::string_view text);

  std::map<uint64_t, Pending> pending_;
  // Topics and readers, never removed (nodes do not move: the views stay valid).
  std::unordered_set<std::string, TextHash, std::equal_to<>> names_;
  std::string record_;
  std::map<uint64_t, Segment> segments_;  // by first id
  uint64_t nextId_ = 1;
  uint64_t firstOfRun_ = 1;  // ids from here on were written by this run
  uint64_t liveBytes_ = 0;
  size_t handed_ = 0;
  // Every pending message with a smaller id is handed: the search for the next starts here.
  uint64_t handCursor_ = 0;
  uint64_t cachedBytes_ = 0;  // payload copies held in pending_
  uint64_t segmentLimit_ = 4u << 20;
};

}  // namespace koru
