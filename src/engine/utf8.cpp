#include "engine/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace pavora::engine {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_cont(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Bytes a sequence starting with `lead` takes, 0 when `lead` starts none.
int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The second byte's range narrows for some leads (no overlongs, surrogates or > U+10FFFF).
bool second_ok(unsigned char lead, unsigned char c) {
  switch (lead) {
    case 0xE0:
      return c >= 0xA0 && c <= 0xBF;
    case 0xED:
      return c >= 0x80 && c <= 0x9F;
    case 0xF0:
      return c >= 0x90 && c <= 0xBF;
    case 0xF4:
      return c >= 0x80 && c <= 0x8F;
    default:
      return is_cont(c);
  }
}

// How many bytes at p (of n available) form a valid prefix of a sequence; equals the sequence
// length when the character is complete. 0 when p[0] starts nothing.
int valid_prefix(const unsigned char* p, std::size_t n, int& need) {
  need = sequence_length(p[0]);
  if (need <= 1) return need;
  int have = 1;
  if (n < 2 || !second_ok(p[0], p[1])) return have;
  ++have;
  while (have < need && static_cast<std::size_t>(have) < n && is_cont(p[have])) ++have;
  return have;
}

void decode_complete(std::string_view bytes, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  std::size_t run = 0;  // start of the current run of valid bytes, copied in one go
  while (i < n) {
    // Plain ASCII eight bytes at a time: the common case for terminal output.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    int need = 0;
    int have = valid_prefix(p + i, n - i, need);
    if (need > 1 && have == need) {
      i += static_cast<std::size_t>(need);
      continue;
    }
    out.append(bytes.data() + run, i - run);
    out.append(kReplacement);
    i += static_cast<std::size_t>(have > 0 ? have : 1);
    run = i;
  }
  out.append(bytes.data() + run, n - run);
}

// Length of an incomplete but so far valid sequence at the end of `bytes` (0..3).
std::size_t incomplete_tail(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const std::size_t at = n - back;
    if (is_cont(p[at])) continue;
    int need = 0;
    int have = valid_prefix(p + at, back, need);
    return (need > 1 && static_cast<std::size_t>(have) == back && have < need) ? back : 0;
  }
  return 0;
}

}  // namespace

void Utf8Stream::decode(std::string_view bytes, std::string& out) {
  std::string joined;
  std::string_view text = bytes;
  if (held_len_ > 0) {
    joined.reserve(held_len_ + bytes.size());
    joined.append(held_, held_len_);
    joined.append(bytes);
    text = joined;
    held_len_ = 0;
  }
  std::size_t tail = incomplete_tail(text);
  decode_complete(text.substr(0, text.size() - tail), out);
  std::memcpy(held_, text.data() + text.size() - tail, tail);
  held_len_ = tail;
}

bool Utf8Stream::finish(std::string& out) {
  if (held_len_ == 0) return false;
  decode_complete(std::string_view(held_, held_len_), out);
  held_len_ = 0;
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_complete(bytes, out);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    int need = 0;
    int have = valid_prefix(p + i, n - i, need);
    if (need <= 1 || have != need) return false;
    i += static_cast<std::size_t>(need);
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  int need = 0;
  int have = valid_prefix(p, bytes.size(), need);
  return need >= 1 && have == need ? static_cast<std::size_t>(need) : 0;
}

}  // namespace pavora::engine
