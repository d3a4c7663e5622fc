/*
 * Writes CSV lines of nanosecond spans, one per block, through a C stream that the object owns
 * from Create until its destructor closes it. Add formats and flushes a line. Failed writes in
 * Create, Add and Flush all end in keep, so a caller can ignore them block by block and ask once
 * at the end.
 */
#include "cmd/state/stateless/timings_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace state::cmd::state::stateless {

namespace {
long long Nanos(common::mclock::AbsTime from, common::mclock::AbsTime to) {
  return static_cast<long long>(to.Sub(from).count());
}
}  // namespace

std::pair<std::unique_ptr<TimingsFile>, Error> TimingsFile::Create(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w+");
  if (f == nullptr) return {nullptr, common::errors::Errorf("open {}: {}", path, std::strerror(errno))};
  std::unique_ptr<TimingsFile> t(new TimingsFile(f));
  if (std::fputs("blockNr,exec,resolve,stateless_exec,calc_root,mod_root\n", f) < 0) t->keep();
  return {std::move(t), Error()};
}

TimingsFile::~TimingsFile() { std::fclose(file_); }

void TimingsFile::keep() {
  // Reads errno, so it has to run straight after the failing call, before another library call can
  // overwrite it.
  if (!err_) err_ = common::errors::New(std::strerror(errno));
}

void TimingsFile::Add(uint64_t nextBlock, const BlockTimes& t) {
  if (std::fprintf(file_, "%llu,%lld,%lld,%lld,%lld,%lld\n", static_cast<unsigned long long>(nextBlock),
                   Nanos(t.obtained, t.assembled), Nanos(t.assembled, t.resolved),
                   Nanos(t.extracted, t.reexecuted), Nanos(t.rooting, t.updating),
                   Nanos(t.updating, t.updated)) < 0) {
    keep();
  }
  if (std::fflush(file_) != 0) keep();
}

Error TimingsFile::Flush() {
  if (std::fflush(file_) != 0) keep();
  return err_;
}

}  // namespace state::cmd::state::stateless
