#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pavora::engine {

// Turns terminal output, read in arbitrary pieces, into UTF-8 text. A character whose bytes are
// split across two reads is held back (at most 3 bytes) and comes out whole with the next read;
// bytes that can never form a character become U+FFFD, one per maximal invalid subpart (the
// usual "lossy" rule). Not thread-safe: one per reader.
class Utf8Stream {
 public:
  // Appends the text of `bytes`, preceded by any bytes held back from the last call.
  void decode(std::string_view bytes, std::string& out);
  // End of input: held-back bytes become U+FFFD. Returns true when it appended anything.
  bool finish(std::string& out);
  std::size_t pending() const { return held_len_; }

 private:
  char held_[3] = {};
  std::size_t held_len_ = 0;
};

// Lossy decode of a complete byte string (no carry).
std::string decode_utf8_lossy(std::string_view bytes);
// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Length (1 to 4) of the complete, well-formed character at the start of `bytes`; 0 when the
// bytes there form none (invalid, or cut short).
std::size_t utf8_sequence_length(std::string_view bytes);

}  // namespace pavora::engine
