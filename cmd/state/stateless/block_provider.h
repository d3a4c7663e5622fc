// Block providers: blocks for a replay loop one at a time, in ascending
// order, from an export file (RLP blocks one after another, possibly
// gzip-compressed) or from a chain database.
#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "cmd/state/stateless/readers.h"
#include "core/types/block.h"
#include "ethdb/interface.h"
#include "params/config.h"
#include "rlp/stream.h"

namespace state::cmd::state::stateless {

using BlockPtr = std::shared_ptr<core::types::Block>;

class BlockProvider {
 public:
  virtual ~BlockProvider() = default;
  // Releases what the provider opened.
  virtual Error Close() = 0;
  // Positions the provider so that the next NextBlock yields block `to`.
  virtual Error FastFwd(uint64_t to) = 0;
  // The next block; null and no error once the source is exhausted.
  virtual std::pair<BlockPtr, Error> NextBlock() = 0;
};

// Opens a database at a path.
using CreateDbFunc =
    std::function<std::pair<std::unique_ptr<ethdb::Database>, Error>(const std::string& path)>;

// Blocks are framed by their list headers and each is decoded from memory:
// in place when it lies inside the source's chunk, else from a copy that
// grows only as its bytes arrive, so a damaged length costs no more memory
// than the file holds.
class ExportFileBlockProvider final : public BlockProvider {
 public:
  ~ExportFileBlockProvider() override;
  Error Close() override;
  // Decodes blocks until one numbered at least to - 1 (for to <= 1: exactly
  // one block); the end of the file stops without an error; another decode
  // error is "error fast fwd: <error> after block <the last one decoded>".
  Error FastFwd(uint64_t to) override;
  // The end of the file gives no block and no error; another decode error
  // is "error fast fwd: <error> after block <the last one decoded>".
  std::pair<BlockPtr, Error> NextBlock() override;

 private:
  friend std::pair<std::unique_ptr<BlockProvider>, Error> NewBlockProviderFromExportFile(
      const std::string& fn);
  explicit ExportFileBlockProvider(int fd);
  // The bytes of the next top-level value, valid until the next call;
  // rlp::ErrEOF when the input ends before one starts, ErrUnexpectedEOF
  // when it ends inside one.
  std::pair<std::span<const uint8_t>, Error> nextValue();
  // Decodes the next value into block.
  Error decodeNext(core::types::Block& block);
  // "error fast fwd: <err>" and where in the file it happened.
  Error readError(const Error& err) const;

  int fh_;
  FdReader file_;
  std::unique_ptr<GzipReader> gzip_;
  ChunkReader* src_ = nullptr;
  std::vector<uint8_t> scratch_;
  rlp::Stream stream_;
  // The number of the last block decoded whole.
  std::optional<uint64_t> last_;
};

// Opens fn read-only; a file that starts with the gzip magic is read through
// gzip (a header error is returned here), whatever its name. A folder is an
// error. The RLP stream has no size limit.
std::pair<std::unique_ptr<BlockProvider>, Error> NewBlockProviderFromExportFile(
    const std::string& fn);

// Reads block n, or null when the chain has none.
using GetBlockByNumberFunc = std::function<BlockPtr(uint64_t n)>;

// Blocks 0, 1, ... of a chain until the first missing one; never an error.
// Close drops the reader, then closes db; no block comes after it.
class BlockChainBlockProvider final : public BlockProvider {
 public:
  // Reads through getBlock; Close closes db (which getBlock may read).
  BlockChainBlockProvider(GetBlockByNumberFunc getBlock, std::unique_ptr<ethdb::Database> db)
      : bc_(std::move(getBlock)), db_(std::move(db)) {}
  ~BlockChainBlockProvider() override;
  Error Close() override;
  Error FastFwd(uint64_t to) override {
    currentBlock_ = to;
    return Error();
  }
  std::pair<BlockPtr, Error> NextBlock() override;

 private:
  uint64_t currentBlock_ = 0;
  GetBlockByNumberFunc bc_;
  std::unique_ptr<ethdb::Database> db_;
};

// Why a database at a path that exists did not open: another process holds
// it, this one may not read it, or it is no database.
enum class OpenFailure { kInUse, kNoAccess, kNotADatabase };
OpenFailure WhyNotOpened(const std::string& path, const Error& err);

// How OpenChainDb names the database in its errors: what it is, and a hint
// that follows the errors of a path that names no database.
struct DbNaming {
  std::string_view kind;
  std::string_view hint;
};
inline constexpr DbNaming kAsChainDatabase{"chain database", ""};
inline constexpr DbNaming kAsBlockSource{"block source", " (an export file needs exportfile://)"};

// Opens an existing chain database with open, which should not create or
// change it: a missing path is "no such <kind>: <path><hint>", and a path
// that is no database file says so the same way; nothing is created either
// way.
std::pair<std::unique_ptr<ethdb::Database>, Error> OpenChainDb(
    const std::string& path, const CreateDbFunc& open, const DbNaming& naming = kAsChainDatabase);

// Opens the database with OpenChainDb and createDb and reads it through a
// chain manager under chainConfig.
std::pair<std::unique_ptr<BlockProvider>, Error> NewBlockProviderFromDb(
    const std::string& path, const CreateDbFunc& createDb,
    const params::ChainConfig* chainConfig = nullptr, const DbNaming& naming = kAsChainDatabase);

// Scheme "exportfile": "Source of blocks: export file @ <path>" on out and
// the export-file provider of the URI's path; any other scheme: "Source of
// blocks: db @ <path>" and the database provider. A URI that does not parse
// is an error.
//
// Paths: "scheme:path" and "scheme://path" both name path, relative to the
// working folder unless it starts with "/", and "~/" at its start is the
// home folder; "scheme:///abs" is /abs. A host (a user, a port or an
// address literal before the first slash) is an error. Without a scheme the
// whole text is the path.
std::pair<std::unique_ptr<BlockProvider>, Error> BlockProviderForURI(
    std::string_view uri, const CreateDbFunc& createDb, std::ostream& out = std::cout,
    const params::ChainConfig* chainConfig = nullptr);

// The parts of a URI the providers use.
struct ParsedURI {
  std::string scheme;
  std::string path;  // percent-decoded
};
std::pair<ParsedURI, Error> ParseURI(std::string_view uri);

}  // namespace state::cmd::state::stateless
