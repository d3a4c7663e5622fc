// Encoding and decoding of CBOR items.
#include "common/cbor/codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace state::common::cbor {

namespace {

constexpr uint8_t kUnsigned = 0;
constexpr uint8_t kNegative = 1;
constexpr uint8_t kBytes = 2;
constexpr uint8_t kText = 3;
constexpr uint8_t kMap = 5;
constexpr uint8_t kSimple = 7;
// Null is the single byte 0xf6 (major type 7, additional information 22); a
// float or a one-byte simple value whose argument happens to be 22 is not.
constexpr uint8_t kNullInfo = 22;
constexpr uint8_t kNullByte = 0xf6;

// Strings longer than this are read chunk by chunk, so a forged length can
// only make the decoder hold as much memory as the input really supplies.
constexpr size_t kChunk = 64 * 1024;
// Items up to this size are assembled on the stack.
constexpr size_t kStackItem = 128;

const char* KindName(uint8_t major) {
  static constexpr const char* kNames[8] = {"positive integer",
                                            "negative integer",
                                            "byte string",
                                            "UTF-8 text string",
                                            "array",
                                            "map",
                                            "tag",
                                            "primitive"};
  // The mask keeps the index within the eight names whatever byte is passed.
  return kNames[major & 7];
}

// Both parts must match: 0xf8 0x16 also carries the argument 22, but its additional information is
// 24, so it is not null.
bool IsNull(uint8_t major, uint8_t info) { return major == kSimple && info == kNullInfo; }

Error WrongKind(uint8_t major, const char* into) {
  return errors::Errorf("cbor: cannot decode {} into {}", KindName(major), into);
}

}  // namespace

size_t PutHead(uint8_t major, uint64_t arg, uint8_t out[9]) {
  // The major type takes the top three bits, leaving five for the additional information; major
  // must be 0 to 7 or its high bits are lost.
  const uint8_t m = static_cast<uint8_t>(major << 5);
  if (arg < 24) {
    out[0] = static_cast<uint8_t>(m | arg);
    return 1;
  }
  size_t n;
  if (arg <= 0xff) {
    out[0] = m | 24;
    n = 1;
  } else if (arg <= 0xffff) {
    out[0] = m | 25;
    n = 2;
  } else if (arg <= 0xffffffffu) {
    out[0] = m | 26;
    n = 4;
  } else {
    out[0] = m | 27;
    n = 8;
  }
  // Fills from the last byte backwards, lowest byte first, which yields big-endian order. For 500,
  // n is 2: out[2] = 0xf4, then out[1] = 0x01, behind the initial 0x19.
  for (size_t i = 0; i < n; ++i) out[n - i] = static_cast<uint8_t>(arg >> (8 * i));
  return n + 1;
}

Error Encoder::EncodeUint(uint64_t v) {
  uint8_t buf[9];
  size_t n = PutHead(kUnsigned, v, buf);
  return out_->Write(std::span<const uint8_t>(buf, n));
}

Error Encoder::EncodeInt(int64_t v) {
  uint8_t buf[9];
  // -1 - v never overflows for negative v: it is ~v as an unsigned number.
  size_t n = v < 0 ? PutHead(kNegative, ~static_cast<uint64_t>(v), buf)
                   : PutHead(kUnsigned, static_cast<uint64_t>(v), buf);
  return out_->Write(std::span<const uint8_t>(buf, n));
}

Error Encoder::WriteItem(uint8_t major, std::span<const uint8_t> content) {
  uint8_t head[9];
  const size_t h = PutHead(major, content.size(), head);
  const size_t total = h + content.size();
  // The longest content that stays on the stack is 126 bytes, since its head takes 2 and the total
  // is then exactly 128.
  if (total <= kStackItem) {
    uint8_t buf[kStackItem];
    std::memcpy(buf, head, h);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    // The copy into scratch_ below needs no such test, as content there is longer than 126 bytes.
    if (!content.empty()) std::memcpy(buf + h, content.data(), content.size());
    return out_->Write(std::span<const uint8_t>(buf, total));
  }
  // The size must be exactly total, because the whole vector is passed to the sink; the two copies
  // overwrite everything left from an earlier item.
  scratch_.resize(total);
  std::memcpy(scratch_.data(), head, h);
  std::memcpy(scratch_.data() + h, content.data(), content.size());
  // The result is kept rather than returned at once, so that an oversized buffer is released after
  // a failed write too.
  Error err = out_->Write(scratch_);
  // One very large item should not pin its memory for the encoder's life.
  if (scratch_.capacity() > 4 * kChunk) std::vector<uint8_t>().swap(scratch_);
  return err;
}

Error Encoder::EncodeBytes(std::span<const uint8_t> b) { return WriteItem(kBytes, b); }

Error Encoder::EncodeBytesOrNull(const std::optional<std::vector<uint8_t>>& b) {
  if (!b) return EncodeNull();
  return WriteItem(kBytes, *b);
}

Error Encoder::EncodeText(std::string_view s) {
  return WriteItem(kText, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

Error Encoder::EncodeNull() {
  const uint8_t b = kNullByte;
  return out_->Write(std::span<const uint8_t>(&b, 1));
}

Error Encoder::EncodeMapHead(uint64_t n) {
  uint8_t buf[9];
  size_t len = PutHead(kMap, n, buf);
  return out_->Write(std::span<const uint8_t>(buf, len));
}

// The outputs count only on success: a failure may leave major and info set but not arg. The kind
// is not judged here, so a string's head succeeds and its content stays unread in the source.
Error Decoder::ReadHead(uint8_t& major, uint64_t& arg, uint8_t& info) {
  uint8_t initial;
  if (Error err = in_->ReadFull(std::span<uint8_t>(&initial, 1))) return err;
  major = initial >> 5;
  info = initial & 31;
  if (info < 24) {
    arg = info;
    return Error();
  }
  if (info > 27) {
    if (info == 31) {
      return errors::Errorf("cbor: indefinite length is not allowed for {}", KindName(major));
    }
    return errors::Errorf("cbor: invalid additional information {} for {}", info, KindName(major));
  }
  // Additional information 24, 25, 26 and 27 gives 1, 2, 4 and 8 argument bytes, so n never
  // exceeds buf.
  const size_t n = size_t{1} << (info - 24);
  std::array<uint8_t, 8> buf{};
  if (Error err = in_->ReadFull(std::span<uint8_t>(buf.data(), n))) return err;
  arg = 0;
  // Each byte moves the earlier ones up by eight bits: 0x01 then 0xf4 gives 1, then 256 + 244 =
  // 500.
  for (size_t i = 0; i < n; ++i) arg = arg << 8 | buf[i];
  return Error();
}

// Replaces out, a byte vector or a string, with the next n bytes. After an error out may hold a
// partly filled result, so its contents count only on success.
template <class C>
Error Decoder::ReadContent(uint64_t n, C& out) {
  out.clear();
  // Up to one chunk is allocated on the claimed length alone; a length of zero ends here too, with
  // out empty.
  if (n <= kChunk) {
    out.resize(static_cast<size_t>(n));
    return in_->ReadFull(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  }
  // Tested before the loop so that no resize can pass the container's limit and n fits in size_t.
  if (n > out.max_size()) return errors::Errorf("cbor: string length {} is too large", n);
  while (out.size() < n) {
    const size_t old = out.size();
    // For n = 150000 the steps are 65536, 65536 and 18928. A huge claimed length with little input
    // behind it fails at the first chunk that cannot be filled.
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kChunk, n - old));
    out.resize(old + step);
    // The pointer is taken from out again after each resize, because growing may move the bytes
    // already read.
    if (Error err = in_->ReadFull(
            std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()) + old, step))) {
      return err;
    }
  }
  return Error();
}

std::pair<uint64_t, Error> Decoder::DecodeUint() {
  uint8_t major = 0, info = 0;
  uint64_t arg = 0;
  if (Error err = ReadHead(major, arg, info)) return {0, err};
  if (major != kUnsigned) return {0, WrongKind(major, "an unsigned integer")};
  return {arg, Error()};
}

std::pair<uint32_t, Error> Decoder::DecodeUint32() {
  auto [v, err] = DecodeUint();
  if (err) return {0, err};
  // The limit applies to the value, not to the width of its head: 5 written with an 8-byte
  // argument is accepted.
  if (v > std::numeric_limits<uint32_t>::max()) {
    return {0, errors::Errorf("cbor: {} overflows a 32-bit unsigned integer", v)};
  }
  return {static_cast<uint32_t>(v), Error()};
}

std::pair<int64_t, Error> Decoder::DecodeInt() {
  uint8_t major = 0, info = 0;
  uint64_t arg = 0;
  if (Error err = ReadHead(major, arg, info)) return {0, err};
  // One limit serves both signs: the argument 2^63 - 1 is the largest positive value, and as a
  // negative it stands for -2^63, the smallest.
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (major == kUnsigned) {
    if (arg > kMax) return {0, errors::Errorf("cbor: {} overflows a signed integer", arg)};
    return {static_cast<int64_t>(arg), Error()};
  }
  if (major == kNegative) {
    if (arg > kMax) {
      return {0, errors::Errorf("cbor: -1-{} overflows a signed integer", arg)};
    }
    return {-1 - static_cast<int64_t>(arg), Error()};
  }
  return {0, WrongKind(major, "a signed integer")};
}

std::pair<bool, Error> Decoder::DecodeBytesInto(std::vector<uint8_t>& out) {
  uint8_t major = 0, info = 0;
  uint64_t arg = 0;
  if (Error err = ReadHead(major, arg, info)) return {false, err};
  // Null has major type 7, so it must be recognised before the check for a byte string, which
  // would refuse it.
  if (IsNull(major, info)) {
    out.clear();
    return {false, Error()};
  }
  if (major != kBytes) return {false, WrongKind(major, "a byte string")};
  if (Error err = ReadContent(arg, out)) return {false, err};
  return {true, Error()};
}

std::pair<std::optional<std::vector<uint8_t>>, Error> Decoder::DecodeBytes() {
  std::vector<uint8_t> out;
  auto [present, err] = DecodeBytesInto(out);
  // Failure and null both give nullopt, so a caller has to look at the error to tell them apart.
  if (err || !present) return {std::nullopt, err};
  return {std::move(out), Error()};
}

std::pair<std::string, Error> Decoder::DecodeText() {
  uint8_t major = 0, info = 0;
  uint64_t arg = 0;
  if (Error err = ReadHead(major, arg, info)) return {std::string(), err};
  // Null and the empty text 0x60 become the same value here; encoding the result again with
  // EncodeText writes 0x60, not null.
  if (IsNull(major, info)) return {std::string(), Error()};
  if (major != kText) return {std::string(), WrongKind(major, "a text string")};
  std::string out;
  if (Error err = ReadContent(arg, out)) return {std::string(), err};
  return {std::move(out), Error()};
}

Error Decoder::DecodeNull() {
  uint8_t major = 0, info = 0;
  uint64_t arg = 0;
  if (Error err = ReadHead(major, arg, info)) return err;
  if (IsNull(major, info)) return Error();
  // Other items of major type 7 end here as well: false, 0xf4, is reported as "primitive".
  return errors::Errorf("cbor: expected null, got {}", KindName(major));
}

std::pair<uint64_t, Error> Decoder::DecodeMapHead() {
  uint8_t major = 0, info = 0;
  uint64_t arg = 0;
  if (Error err = ReadHead(major, arg, info)) return {0, err};
  if (major != kMap) return {0, WrongKind(major, "a map")};
  return {arg, Error()};
}

}  // namespace state::common::cbor
