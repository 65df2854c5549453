#pragma once
// A consumer that keeps the decoders' tag readings as one compact text each:
// "KIND id #number r<reader> L<level> v<value> d<detail> s<state hex> @<time>", absent parts
// left out, readings separated by "; ".
#include <cmath>
#include <cstdio>
#include <string>

#include "tag_reading.h"

namespace koru::test {

inline std::string Describe(const TagReading& r) {
  std::string t(TagKindName(r.kind));
  t += ' ';
  t += r.id;
  t += " #" + std::to_string(r.idNumber);
  if (r.reader >= 0) t += " r" + std::to_string(r.reader);
  if (r.level >= 0) t += " L" + std::to_string(r.level);
  if (!std::isnan(r.value)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " v%g", r.value);
    t += buf;
  }
  if (r.detail != 0) t += " d" + std::to_string(r.detail);
  if (r.state != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " s%X", r.state);
    t += buf;
  }
  if (!r.timeOfDay.empty()) {
    t += " @";
    t += r.timeOfDay;
  }
  return t;
}

class ReadingRecorder : public TagReadingSink {
 public:
  std::string text;
  void Add(const TagReading& r) override {
    if (!text.empty()) text += "; ";
    text += Describe(r);
  }
};

}  // namespace koru::test
