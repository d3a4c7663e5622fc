// Encoding and decoding of CBOR integer items.
#include "common/cbor/integer.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace state::common::cbor {

namespace {

// The decoder accepts these two major types; the other six appear only by name in its errors.
constexpr uint8_t kUnsigned = 0;
constexpr uint8_t kNegative = 1;

const char* KindName(uint8_t major) {
  static constexpr const char* kNames[8] = {"positive integer",
                                            "negative integer",
                                            "byte string",
                                            "UTF-8 text string",
                                            "array",
                                            "map",
                                            "tag",
                                            "primitive"};
  return kNames[major & 7];
}

}  // namespace

size_t PutHead(uint8_t major, uint64_t arg, uint8_t out[9]) {
  const uint8_t m = static_cast<uint8_t>(major << 5);
  // 23 is the last argument to share the initial byte. 24 needs a byte of its own and becomes 0x18
  // 0x18.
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
  // The low byte goes to the highest index: 65536 has n = 4, so out[4] and out[3] are 0, out[2] is
  // 1 and out[1] is 0.
  for (size_t i = 0; i < n; ++i) out[n - i] = static_cast<uint8_t>(arg >> (8 * i));
  return n + 1;
}

Error Encoder::EncodeUint(uint64_t v) {
  uint8_t buf[9];
  size_t n = PutHead(kUnsigned, v, buf);
  return out_->Write(std::span<const uint8_t>(buf, n));
}

// For v = -500 the complement is 499, or 0x01f3, so the item is 0x39 0x01 0xf3.
Error Encoder::EncodeInt(int64_t v) {
  uint8_t buf[9];
  // -1 - v never overflows for negative v: it is ~v as an unsigned number.
  size_t n = v < 0 ? PutHead(kNegative, ~static_cast<uint64_t>(v), buf)
                   : PutHead(kUnsigned, static_cast<uint64_t>(v), buf);
  return out_->Write(std::span<const uint8_t>(buf, n));
}

Error Decoder::ReadHead(uint8_t& major, uint64_t& arg) {
  uint8_t initial;
  if (Error err = in_->ReadFull(std::span<uint8_t>(&initial, 1))) return err;
  major = initial >> 5;
  const uint8_t info = initial & 31;
  if (info < 24) {
    arg = info;
    return Error();
  }
  // Refused before any argument byte is read, since none of 28 to 31 states an argument width.
  if (info > 27) {
    if (info == 31) {
      return errors::Errorf("cbor: indefinite length is not allowed for {}", KindName(major));
    }
    return errors::Errorf("cbor: invalid additional information {} for {}", info, KindName(major));
  }
  const size_t n = size_t{1} << (info - 24);
  std::array<uint8_t, 8> buf{};
  if (Error err = in_->ReadFull(std::span<uint8_t>(buf.data(), n))) return err;
  arg = 0;
  // arg must start at zero because it is shifted, not assigned: 0x00 0x01 0x00 0x00 passes through
  // 0, 1 and 256 to 65536.
  for (size_t i = 0; i < n; ++i) arg = arg << 8 | buf[i];
  return Error();
}

std::pair<uint64_t, Error> Decoder::DecodeUint() {
  uint8_t major = 0;
  uint64_t arg = 0;
  if (Error err = ReadHead(major, arg)) return {0, err};
  // The kind is tested only after the whole head has been read, so a byte string head cut short,
  // such as 0x59 0x01, reports the unexpected end and not the wrong kind.
  if (major != kUnsigned) {
    return {0, errors::Errorf("cbor: cannot decode {} into an unsigned integer", KindName(major))};
  }
  return {arg, Error()};
}

std::pair<int64_t, Error> Decoder::DecodeInt() {
  uint8_t major = 0;
  uint64_t arg = 0;
  if (Error err = ReadHead(major, arg)) return {0, err};
  // An argument up to this limit can be cast to int64_t unchanged, for either sign.
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (major == kUnsigned) {
    if (arg > kMax) return {0, errors::Errorf("cbor: {} overflows a signed integer", arg)};
    return {static_cast<int64_t>(arg), Error()};
  }
  if (major == kNegative) {
    if (arg > kMax) {
      return {0, errors::Errorf("cbor: -1-{} overflows a signed integer", arg)};
    }
    // The argument 24 gives -25. With the largest allowed argument the result is exactly the
    // smallest int64_t, so the subtraction cannot overflow.
    return {-1 - static_cast<int64_t>(arg), Error()};
  }
  return {0, errors::Errorf("cbor: cannot decode {} into a signed integer", KindName(major))};
}

}  // namespace state::common::cbor
