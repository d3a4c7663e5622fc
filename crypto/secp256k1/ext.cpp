// The library-side routines: each chains the library calls of one public
// operation and stops at the first failure.
#include "crypto/secp256k1/ext.h"

#include <secp256k1_recovery.h>
#include <string.h>

#include <cstring>
#include <string>

#include "common/errors/panic.h"

namespace state::crypto::secp256k1 {

namespace {

[[noreturn]] void OnIllegalArgument(const char* message, void*) {
  common::errors::Fatal(std::string("illegal argument: ") + message);
}

[[noreturn]] void OnInternalError(const char* message, void*) {
  common::errors::Fatal(std::string("internal error: ") + message);
}

}  // namespace

void IllegalArgument(const char* message) { OnIllegalArgument(message, nullptr); }

secp256k1_context* secp256k1_context_create_sign_verify() {
  secp256k1_context* ctx =
      secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
  secp256k1_context_set_illegal_callback(ctx, OnIllegalArgument, nullptr);
  secp256k1_context_set_error_callback(ctx, OnInternalError, nullptr);
  return ctx;
}

int secp256k1_ext_ecdsa_recover(const secp256k1_context* ctx, unsigned char* pubkey_out,
                                const unsigned char* sigdata, const unsigned char* msg32) {
  secp256k1_ecdsa_recoverable_signature sig;
  secp256k1_pubkey pubkey;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, sigdata, sigdata[64])) {
    return 0;
  }
  if (!secp256k1_ecdsa_recover(ctx, &pubkey, &sig, msg32)) return 0;
  size_t outlen = 65;
  return secp256k1_ec_pubkey_serialize(ctx, pubkey_out, &outlen, &pubkey,
                                       SECP256K1_EC_UNCOMPRESSED);
}

int secp256k1_ext_ecdsa_verify(const secp256k1_context* ctx, const unsigned char* sigdata,
                               const unsigned char* msg32, const unsigned char* pubkey,
                               size_t pubkeylen) {
  secp256k1_ecdsa_signature sig;
  secp256k1_pubkey key;
  if (!secp256k1_ecdsa_signature_parse_compact(ctx, &sig, sigdata)) return 0;
  if (!secp256k1_ec_pubkey_parse(ctx, &key, pubkey, pubkeylen)) return 0;
  return secp256k1_ecdsa_verify(ctx, &sig, msg32, &key);
}

int secp256k1_ext_reencode_pubkey(const secp256k1_context* ctx, unsigned char* out, size_t outlen,
                                  const unsigned char* pubkey, size_t pubkeylen) {
  secp256k1_pubkey key;
  if (!secp256k1_ec_pubkey_parse(ctx, &key, pubkey, pubkeylen)) return 0;
  unsigned int flag = outlen == 33 ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED;
  return secp256k1_ec_pubkey_serialize(ctx, out, &outlen, &key, flag);
}

// Built on the public interface: the point is parsed as an uncompressed key
// (which refuses points off the curve and coordinates not below P) and
// multiplied with the library's constant-time tweak multiplication, which
// refuses a zero scalar and one not below N.
int secp256k1_ext_scalar_mul(const secp256k1_context* ctx, unsigned char* point,
                             const unsigned char* scalar) {
  if (point == nullptr) IllegalArgument("point != NULL");
  if (scalar == nullptr) IllegalArgument("scalar != NULL");
  unsigned char buf[65];
  buf[0] = 0x04;
  std::memcpy(buf + 1, point, 64);
  secp256k1_pubkey key;
  int ok = secp256k1_ec_pubkey_parse(ctx, &key, buf, sizeof buf) &&
           secp256k1_ec_pubkey_tweak_mul(ctx, &key, scalar);
  if (ok) {
    size_t outlen = sizeof buf;
    secp256k1_ec_pubkey_serialize(ctx, buf, &outlen, &key, SECP256K1_EC_UNCOMPRESSED);
    std::memcpy(point, buf + 1, 64);
  }
  // The product of a secret scalar is as secret as the scalar.
  explicit_bzero(buf, sizeof buf);
  explicit_bzero(&key, sizeof key);
  return ok;
}

}  // namespace state::crypto::secp256k1
