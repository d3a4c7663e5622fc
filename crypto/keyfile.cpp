// Key files on disk.
#include "crypto/keyfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "crypto/signature.h"
#include "rlp/io.h"

namespace state::crypto {

namespace {

using common::errors::Errorf;

constexpr size_t kHexLen = 64;

Error SysError(const char* op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, strerror(err));
}

Error DecodeHex(const char* text, size_t len, uint8_t* out) {
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) return Errorf("invalid hex byte {:#04x} at offset {}", c, i);
    if (i % 2 == 0) {
      out[i / 2] = static_cast<uint8_t>(v << 4);
    } else {
      out[i / 2] = static_cast<uint8_t>(out[i / 2] | v);
    }
  }
  return {};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result (a write may only fail at close).
  int Close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

}  // namespace

std::pair<PrivateKey, Error> LoadECDSA(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {{}, SysError("open", path, errno)};
  char text[kHexLen];
  size_t got = 0;
  while (got < kHexLen) {
    ssize_t n = ::read(fd.get(), text + got, kHexLen - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error err = SysError("read", path, errno);
      explicit_bzero(text, sizeof text);
      return {{}, err};
    }
    if (n == 0) {
      explicit_bzero(text, sizeof text);
      return {{}, got == 0 ? Error(rlp::ErrEOF) : Error(rlp::ErrUnexpectedEOF)};
    }
    got += static_cast<size_t>(n);
  }
  uint8_t key[kHexLen / 2];
  Error err = DecodeHex(text, kHexLen, key);
  explicit_bzero(text, sizeof text);
  std::pair<PrivateKey, Error> out;
  if (err) {
    out.second = err;
  } else {
    out = ToECDSA(key);
  }
  explicit_bzero(key, sizeof key);
  return out;
}

Error SaveECDSA(const std::string& path, const PrivateKey& key) {
  std::vector<uint8_t> d = *FromECDSA(&key);
  // A secret wider than 256 bits has no 64-digit form, and a cut one would be
  // another key.
  if (d.size() != kHexLen / 2) {
    zeroBytes(d);
    return ErrInvalidPrivateKey;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[kHexLen];
  for (size_t i = 0; i < d.size(); ++i) {
    text[2 * i] = kDigits[d[i] >> 4];
    text[2 * i + 1] = kDigits[d[i] & 0xf];
  }
  zeroBytes(d);
  auto wipe = [&] { explicit_bzero(text, sizeof text); };

  // The new key goes into a file of its own beside the target and replaces
  // it by a rename, so that no failure on the way leaves the old key cut or
  // gone; the target's owner and mode play no part.
  std::string tmp = path + ".tmp-XXXXXX";
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return wipe(), SysError("create", tmp, errno);
  auto fail = [&](const char* op, int err) {
    wipe();
    ::unlink(tmp.c_str());
    return SysError(op, tmp, err);
  };
  // mkostemp asks for 0600 but the umask may take more away.
  if (::fchmod(fd.get(), 0600) != 0) return fail("chmod", errno);
  size_t done = 0;
  while (done < kHexLen) {
    ssize_t n = ::write(fd.get(), text + done, kHexLen - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  wipe();
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (fd.Close() != 0) return fail("close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", errno);
  // The rename itself is durable only once the folder is synced.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return SysError("open", folder, errno);
  if (::fsync(dir.get()) != 0) return SysError("sync", folder, errno);
  return {};
}

}  // namespace state::crypto
