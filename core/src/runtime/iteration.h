// One step of a `for` loop, for both engines: what a list, range, string, bytes, map,
// channel or stream hands out at a position, and when it is done.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/thread_state.h"
#include "runtime/value.h"

namespace vemo {

// Where a loop over a string or a map stands, so that stepping by position costs one
// pass over the text and one ordering of the keys per loop rather than per step. It
// holds the iterated value itself: while it does, the payload is shared and so never
// changes in place. A cursor met with another value, or an earlier position, starts over.
struct IterCursor {
  Value of;
  uint64_t position = 0;                      // strings: the character reached
  size_t offset = 0;                          // strings: its byte offset
  std::vector<const ValueMap::Entry*> order;  // maps: the entries by key
};

// `Failed`: a stream that ended in an error, its text as a `String` in `item`.
struct IterStep {
  enum class Kind : uint8_t { Item, End, Cancelled, NotIterable, Failed };
  Kind kind = Kind::End;
  Value item;
};

// The element a `for` loop over `iterable` meets at `position` (counted from 0): a
// string's character, a list's element, a byte as an Int, start + position of a range,
// a map's [key, value] in ascending key order. Channels and streams ignore the position
// and wait for their next item, watching `cancel`; a stream that ended in an error fails
// after its last chunk, and again whenever it is read later. A value of any other kind
// is not iterable ("Can't iterate over {type}", `cant_iterate_text`).
IterStep iter_element(const Value& iterable, uint64_t position, const CancelToken& cancel, IterCursor& cursor);

}  // namespace vemo
