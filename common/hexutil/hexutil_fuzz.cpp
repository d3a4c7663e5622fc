// Fuzz target: every strict hex reader, on any text, returns one of its
// documented errors and leaves its destination untouched when it fails.
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/hexutil/bytes.h"
#include "common/hexutil/hexutil.h"
#include "common/hexutil/number.h"

namespace hexutil = state::common::hexutil;
using state::common::errors::Error;

namespace {

// Aborting is what makes libFuzzer record the input as a failure. Only its size is printed, since
// the bytes may not be printable.
void Check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "%s on input of %zu bytes\n", what, input.size());
  std::abort();
}

bool IsLengthMessage(const Error& err) {
  // The IsDecError test makes sure the length message has not become one of the fixed errors,
  // which would change how JSON readers report it.
  return err.Message().starts_with("hex string has length ") && !hexutil::IsDecError(err);
}

// A text reader's error: a fixed decoding error (or, for fixed-length
// readers, the length message).
bool TextError(const Error& err, bool fixed_length) {
  return hexutil::IsDecError(err) || (fixed_length && IsLengthMessage(err));
}

// A JSON reader's error: a type mismatch around nothing ("non-string") or a
// decoding error, or the length message as it stands.
bool JSONError(const Error& err, bool fixed_length) {
  if (fixed_length && IsLengthMessage(err)) return true;
  const auto* te = err.As<hexutil::JSONTypeError>();
  // The JSONTypeError must be err's own info object; finding one elsewhere in the error is not
  // enough.
  if (te == nullptr || err.Info() != static_cast<const void*>(te)) return false;
  Error cause = err.Unwrap();
  if (!cause) return te->Value() == "non-string";
  // The reported value must repeat the text of the cause, as WrapTypeError builds it.
  return hexutil::IsDecError(cause) && te->Value() == cause.Message();
}

// Readers accept upper-case digits and "0X" but writers print lower case, so round trips compare
// with the lowered input. std::tolower needs a value in unsigned char range, hence the inner cast.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

template <class T>
void CheckNumber(std::string_view input, bool json) {
  // A nonzero start value exposes a reader that resets the number to zero before failing.
  T v(0x5a5a);
  T before = v;
  Error err = json ? v.UnmarshalJSON(input) : v.UnmarshalText(input);
  if (err) {
    Check(json ? JSONError(err, false) : TextError(err, false), "unexpected number error", input);
    Check(v == before, "number changed on failure", input);
  } else if (!json && !input.empty()) {
    // Leading zeros are refused, so an accepted text has one spelling apart from case: "0X1F" must
    // print as "0x1f". Empty text is left out because the printed form has a prefix, and JSON
    // input because it carries quotes.
    Check(v.MarshalText() == Lower(input), "number does not round-trip", input);
  }
}

void CheckBig(std::string_view input, bool json) {
  // A successful read must give a value that is not negative, so starting at -77 also catches a
  // reader that reports success without storing anything.
  hexutil::Big v(-77);
  Error err = json ? v.UnmarshalJSON(input) : v.UnmarshalText(input);
  if (err) {
    Check(json ? JSONError(err, false) : TextError(err, false), "unexpected Big error", input);
    Check(v.ToInt() == state::common::math::BigInt(-77), "Big changed on failure", input);
  } else {
    Check(v.Sign() >= 0 && v.BitLen() <= 256, "Big out of range", input);
    if (!json && !input.empty()) Check(v.MarshalText() == Lower(input), "Big round-trip", input);
  }
}

template <size_t N, class Read>
void CheckFixed(std::string_view input, bool json, Read read) {
  std::array<uint8_t, N> dst;
  // The filler is checked byte by byte after a failure, so a partial write shows up as well as a
  // full one.
  dst.fill(0xa5);
  Error err = read(input, std::span<uint8_t>(dst));
  if (!err) return;
  Check(json ? JSONError(err, true) : TextError(err, true), "unexpected fixed error", input);
  for (uint8_t b : dst) Check(b == 0xa5, "fixed destination written on failure", input);
}

template <size_t N>
void CheckAllFixed(std::string_view input) {
  // The three readers share the length and digit rules but differ in prefix and quoting, so the
  // same input takes different paths through them.
  CheckFixed<N>(input, false, [](std::string_view in, std::span<uint8_t> out) {
    return hexutil::UnmarshalFixedText("T", in, out);
  });
  CheckFixed<N>(input, false, [](std::string_view in, std::span<uint8_t> out) {
    return hexutil::UnmarshalFixedUnprefixedText("T", in, out);
  });
  CheckFixed<N>(input, true, [](std::string_view in, std::span<uint8_t> out) {
    return hexutil::UnmarshalFixedJSON("T", in, out);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  auto [bytes, err] = hexutil::Decode(input);
  if (err) {
    Check(hexutil::IsDecError(err), "unexpected Decode error", input);
  } else {
    // Decode refuses empty text, so every accepted input has a prefix and an exact lower-case
    // counterpart; "0X" must come back as "0x".
    Check(hexutil::Encode(bytes) == Lower(input), "Decode does not round-trip", input);
  }

  // The same raw bytes serve first as plain text and then as a whole JSON value, so the second
  // round reaches the digits only when the input itself has quotes at both ends.
  for (bool json : {false, true}) {
    hexutil::Bytes b{1, 2, 3};
    Error berr = json ? b.UnmarshalJSON(input) : b.UnmarshalText(input);
    if (berr) {
      Check(json ? JSONError(berr, false) : TextError(berr, false), "unexpected Bytes error",
            input);
      Check(b == hexutil::Bytes({1, 2, 3}), "Bytes changed on failure", input);
    }
    CheckNumber<hexutil::Uint64>(input, json);
    CheckNumber<hexutil::Uint>(input, json);
    CheckBig(input, json);
  }

  // Sizes that the system reads: nonce, address, hash, bloom; and a tiny one
  // so that short inputs get past the length check.
  CheckAllFixed<1>(input);
  CheckAllFixed<8>(input);
  CheckAllFixed<20>(input);
  CheckAllFixed<32>(input);
  CheckAllFixed<256>(input);
  return 0;
}
