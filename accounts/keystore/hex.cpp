// Strict decoding of unprefixed hexadecimal.
#include "accounts/keystore/hex.h"

#include "common/errors/quote.h"
#include "common/hexutil/hexutil.h"

namespace state::accounts::keystore {

std::pair<std::vector<uint8_t>, Error> DecodeHex(std::string_view text) {
  // The whole text is checked before its length, so "0g1" reports the byte "g" and not the odd
  // length. DecodeValidDigits is thus reached only with hex digits, in an even number.
  for (char c : text) {
    if (common::hexutil::detail::DigitValue(c) < 0) {
      return {{}, common::errors::Errorf("invalid byte {} in hex string",
                                         common::errors::Quote(std::string_view(&c, 1)))};
    }
  }
  if (text.size() % 2 != 0) return {{}, ErrOddLengthHex};
  // Two digits make one byte: "0aff" gives 2 bytes.
  std::vector<uint8_t> out(text.size() / 2);
  common::hexutil::detail::DecodeValidDigits(text, out);
  return {std::move(out), Error()};
}

}  // namespace state::accounts::keystore
