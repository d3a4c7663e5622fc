#include "cmd/state/stateless/block_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "birch/errors.h"
#include "common/errors/quote.h"
#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "internal/debug/expand_home.h"
#include "params/networks.h"
#include "rlp/decode.h"

namespace state::cmd::state::stateless {

using common::errors::Errorf;

ExportFileBlockProvider::ExportFileBlockProvider(int fd) : fh_(fd), file_(fd) {}

ExportFileBlockProvider::~ExportFileBlockProvider() {
  if (fh_ >= 0) ::close(fh_);
}

std::pair<std::unique_ptr<BlockProvider>, Error> NewBlockProviderFromExportFile(
    const std::string& fn) {
  int fd = ::open(fn.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {nullptr, Errorf("open {}: {}", fn, std::strerror(errno))};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return {nullptr, Errorf("open {}: is a directory, not an export file", fn)};
  }
  std::unique_ptr<ExportFileBlockProvider> p(new ExportFileBlockProvider(fd));
  p->src_ = &p->file_;
  // Compressed or not is told by the content: a block starts with a list
  // header, never with the gzip magic, whatever the file is called.
  auto [head, perr] = p->file_.Peek(2);
  if (head.size() >= 2 && head[0] == 0x1f && head[1] == 0x8b) {
    auto [gz, err] = GzipReader::New(p->file_);
    if (err) return {nullptr, err};
    p->gzip_ = std::move(gz);
    p->src_ = p->gzip_.get();
  }
  return {std::move(p), Error()};
}

Error ExportFileBlockProvider::Close() {
  if (fh_ < 0) return Error();
  int fd = fh_;
  fh_ = -1;
  if (::close(fd) != 0) return Errorf("close: {}", std::strerror(errno));
  return Error();
}

namespace {

// The whole length of the value whose first bytes are head, when head holds
// its header (nullopt otherwise). Sizes are not checked here: the decoder
// reports non-canonical ones. A total beyond 64 bits saturates, so reading
// it runs into the end of the input.
std::optional<uint64_t> ValueLength(std::span<const uint8_t> head) {
  const uint8_t b = head[0];
  if (b < 0x80) return 1;
  if (b < 0xb8) return 1 + uint64_t(b - 0x80);
  if (b >= 0xc0 && b < 0xf8) return 1 + uint64_t(b - 0xc0);
  const size_t n = b < 0xc0 ? b - 0xb7 : b - 0xf7;
  if (head.size() < 1 + n) return std::nullopt;
  uint64_t size = 0;
  for (size_t i = 0; i < n; ++i) size = size << 8 | head[1 + i];
  return size > UINT64_MAX - 1 - n ? UINT64_MAX : 1 + n + size;
}

}  // namespace

std::pair<std::span<const uint8_t>, Error> ExportFileBlockProvider::nextValue() {
  if (Error err = src_->Fill()) return {{}, err};
  std::span<const uint8_t> chunk = src_->Buffered();
  if (std::optional<uint64_t> len = ValueLength(chunk); len && *len <= chunk.size()) {
    src_->Consume(*len);
    return {chunk.first(*len), Error()};
  }
  // The value runs past this chunk: gather it.
  scratch_.clear();
  std::optional<uint64_t> len;
  while (true) {
    if (!len) len = ValueLength(scratch_.empty() ? chunk : std::span<const uint8_t>(scratch_));
    const uint64_t want = len ? *len : 9;  // a header is at most 9 bytes
    const size_t take = static_cast<size_t>(std::min<uint64_t>(want - scratch_.size(), chunk.size()));
    scratch_.insert(scratch_.end(), chunk.begin(), chunk.begin() + take);
    src_->Consume(take);
    if (!len) len = ValueLength(scratch_);
    if (len && scratch_.size() == *len) return {scratch_, Error()};
    if (Error err = src_->Fill()) {
      return {{}, common::errors::Is(err, rlp::ErrEOF) ? Error(rlp::ErrUnexpectedEOF) : err};
    }
    chunk = src_->Buffered();
  }
}

Error ExportFileBlockProvider::decodeNext(core::types::Block& block) {
  auto [value, err] = nextValue();
  if (err) return err;
  rlp::BytesReader in(value);
  stream_.Reset(in, 0);
  if (Error derr = stream_.Decode(&block)) return derr;
  last_ = block.NumberU64();
  return Error();
}

Error ExportFileBlockProvider::readError(const Error& err) const {
  if (!last_) return Errorf("error fast fwd: {} (no complete block before it)", err);
  return Errorf("error fast fwd: {} after block {}", err, *last_);
}

Error ExportFileBlockProvider::FastFwd(uint64_t to) {
  const uint64_t target = to >= 1 ? to - 1 : 0;
  core::types::Block block;
  while (true) {
    Error err = decodeNext(block);
    if (common::errors::Is(err, rlp::ErrEOF)) return Error();
    if (err) return readError(err);
    if (block.Number() >= common::math::BigInt(target)) return Error();
  }
}

std::pair<BlockPtr, Error> ExportFileBlockProvider::NextBlock() {
  auto block = std::make_shared<core::types::Block>();
  Error err = decodeNext(*block);
  if (common::errors::Is(err, rlp::ErrEOF)) return {nullptr, Error()};
  if (err) return {nullptr, readError(err)};
  return {std::move(block), Error()};
}

BlockChainBlockProvider::~BlockChainBlockProvider() { Close(); }

Error BlockChainBlockProvider::Close() {
  // The reader may own the chain manager and the database it reads: it goes
  // first, so the database is closed here and not when the provider goes.
  bc_ = nullptr;
  if (db_) {
    db_->Close();
    db_.reset();
  }
  return Error();
}

std::pair<BlockPtr, Error> BlockChainBlockProvider::NextBlock() {
  if (!bc_) return {nullptr, Error()};
  BlockPtr block = bc_(currentBlock_);
  ++currentBlock_;
  return {std::move(block), Error()};
}

std::pair<std::unique_ptr<ethdb::Database>, Error> OpenChainDb(const std::string& path,
                                                               const CreateDbFunc& open,
                                                               const DbNaming& naming) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return {nullptr, Errorf("no such {}: {}{}", naming.kind, path, naming.hint)};
    }
    return {nullptr, Errorf("{} {}: {}", naming.kind, path, std::strerror(errno))};
  }
  if (!S_ISREG(st.st_mode)) {
    return {nullptr, Errorf("{} {} is not a chain database file{}", naming.kind, path, naming.hint)};
  }
  auto [db, err] = open(path);
  if (!err) return {std::move(db), Error()};
  switch (WhyNotOpened(path, err)) {
    case OpenFailure::kInUse:
      return {nullptr, Errorf("{} {} is in use by another process", naming.kind, path)};
    case OpenFailure::kNoAccess:
      return {nullptr, Errorf("{} {}: {}", naming.kind, path, err)};
    case OpenFailure::kNotADatabase:
      break;
  }
  return {nullptr, Errorf("{} {} is not a chain database: {}{}", naming.kind, path, err, naming.hint)};
}

OpenFailure WhyNotOpened(const std::string& path, const Error& err) {
  if (common::errors::Is(err, birch::ErrTimeout)) return OpenFailure::kInUse;
  // A file we may read that still does not open is no database.
  return ::access(path.c_str(), R_OK) != 0 ? OpenFailure::kNoAccess : OpenFailure::kNotADatabase;
}

std::pair<std::unique_ptr<BlockProvider>, Error> NewBlockProviderFromDb(
    const std::string& path, const CreateDbFunc& createDb, const params::ChainConfig* chainConfig,
    const DbNaming& naming) {
  auto [db, err] = OpenChainDb(path, createDb, naming);
  if (err) return {nullptr, err};
  if (chainConfig == nullptr) chainConfig = &params::MainnetChainConfig();
  // Reading goes through a chain manager over the database, with the
  // full-fake proof-of-work engine. The reader owns all three; the manager
  // goes first, then its engine, then the database it reads.
  struct chain {
    std::unique_ptr<ethdb::Database> db;
    std::unique_ptr<consensus::ethash::Ethash> engine;
    std::unique_ptr<core::BlockChain> bc;
    ~chain() {
      bc.reset();
      engine.reset();
      if (db) db->Close();
    }
  };
  auto c = std::make_shared<chain>();
  c->db = std::move(db);
  c->engine = consensus::ethash::NewFullFaker();
  auto [bc, berr] =
      core::NewBlockChain(*c->db, nullptr, *chainConfig, *c->engine, core::vm::Config{});
  if (berr) return {nullptr, berr};
  c->bc = std::move(bc);
  GetBlockByNumberFunc read = [c](uint64_t n) { return c->bc->GetBlockByNumber(n); };
  return {std::make_unique<BlockChainBlockProvider>(std::move(read), nullptr), Error()};
}

namespace {

bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool SchemeChar(char c) {
  return Letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::pair<ParsedURI, Error> ParseURI(std::string_view uri) {
  auto fail = [&](std::string_view why) {
    return std::pair{ParsedURI{}, Errorf("parse {}: {}", common::errors::Quote(uri), why)};
  };
  for (char c : uri) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("invalid control character in URL");
  }
  ParsedURI out;
  std::string_view rest = uri;
  // A scheme is a letter and scheme characters up to the first ':'.
  for (size_t i = 0; i < uri.size(); ++i) {
    char c = uri[i];
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      out.scheme = std::string(uri.substr(0, i));
      for (char& s : out.scheme) s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      rest = uri.substr(i + 1);
      break;
    }
    if (!(i == 0 ? Letter(c) : SchemeChar(c))) break;
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!out.scheme.empty() && rest.substr(0, 2) == "//") {
    // Everything after the two slashes is the path, relative unless a
    // third slash starts it; only a user, a port or an address literal
    // marks a host, and a block source is never on another host.
    rest.remove_prefix(2);
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find_first_of("@:[") != std::string_view::npos) {
      return fail(fmt::format("names the host {}, but a block source is a local file (write "
                              "{}:///absolute/path or {}:relative/path)",
                              common::errors::Quote(first), out.scheme, out.scheme));
    }
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out.path += rest[i];
      continue;
    }
    int hi = i + 1 < rest.size() ? HexVal(rest[i + 1]) : -1;
    int lo = i + 2 < rest.size() ? HexVal(rest[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return fail(fmt::format("invalid URL escape {}", common::errors::Quote(rest.substr(i, 3))));
    }
    out.path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // "~/x" lies in the home folder, as for the flags that take paths.
  if (out.path == "~") out.path = "~/";
  if (out.path.starts_with("~/")) out.path = internal::debug::expandHome(out.path);
  return {std::move(out), Error()};
}

std::pair<std::unique_ptr<BlockProvider>, Error> BlockProviderForURI(
    std::string_view uri, const CreateDbFunc& createDb, std::ostream& out,
    const params::ChainConfig* chainConfig) {
  auto [parsed, err] = ParseURI(uri);
  if (err) return {nullptr, err};
  if (parsed.scheme == "exportfile") {
    out << "Source of blocks: export file @ " << parsed.path << "\n" << std::flush;
    return NewBlockProviderFromExportFile(parsed.path);
  }
  out << "Source of blocks: db @ " << parsed.path << "\n" << std::flush;
  return NewBlockProviderFromDb(parsed.path, createDb, chainConfig, kAsBlockSource);
}

}  // namespace state::cmd::state::stateless
