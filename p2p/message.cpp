#include "p2p/message.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <array>

namespace state::p2p {

namespace {

// The standard logger's fatal form: local date and time, the text, then exit
// status 1 without unwinding, since other threads may still use the message.
[[noreturn]] void stdLogFatal(const std::string& text) {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  fprintf(stderr, "%s %s\n", stamp, text.c_str());
  fflush(stderr);
  _Exit(1);
}

}  // namespace

std::string Cap::String() const { return fmt::format("{}/{}", Name, Version); }

void Msg::Discard() const {
  if (!Payload) return;
  std::array<uint8_t, 4096> sink;
  for (;;) {
    auto [n, err] = Payload->Read(sink);
    if (err == rlp::ErrEOF) return;
    if (err) stdLogFatal(err.Message());
  }
}

std::string Msg::String() const { return fmt::format("msg #{} ({} bytes)", Code, Size); }

}  // namespace state::p2p
