// The client: pool, dial tokens, maintenance and watcher threads, pings and
// read transactions.
#include <list>
#include <mutex>

#include "ethdb/remote/conn.h"
#include "log/logger.h"
#include "metrics/gauge.h"
#include "metrics/thread.h"

namespace state::ethdb::remote {

namespace errors = common::errors;
using detail::Codecs;
using detail::Conn;
using detail::Token;

namespace {

log::Logger& Log() {
  static auto* l = new log::LoggerPtr(log::New("database", "remote"));
  return **l;
}

metrics::Gauge& ConnFree() {
  static auto* g = new std::shared_ptr<metrics::Gauge>(
      metrics::NewRegisteredGauge("db/remote/conn_free"));
  return **g;
}

inline constexpr errors::FixedError ErrNoAddress{
    "please set opts.DialAddress or opts.DialFunc"};

// How often the watcher looks at the parent context and the running
// transactions' contexts.
constexpr std::chrono::milliseconds kWatchSlice{5};

}  // namespace

namespace detail {

Error NotifyOnClose::Close() {
  if (closed_.exchange(true)) return Error();
  Token t;
  tokens_->Push(common::Background(), t);
  return inner_ ? inner_->Close() : Error();
}

Error DecodeErr(common::cbor::Decoder& dec, uint64_t code, bool* whole) {
  if (code != ResponseErr) return errors::Errorf("unknown response code: {}", code);
  auto [msg, err] = dec.DecodeText();
  if (err) return errors::Errorf("can't decode errorMessage: {}", err);
  if (whole) *whole = true;
  return errors::New(std::move(msg));
}

bool IsEndOfStream(const Error& err) {
  return errors::Is(err, common::io::ErrEOF) || errors::Is(err, common::cbor::ErrUnexpectedEnd);
}

// A View or ping in progress: the watcher shuts its connection down once
// its context has ended.
struct Active {
  Context ctx;
  Closer* closer;
  bool interrupted = false;
};

struct State {
  DbOpts opts;
  WaitQueue<std::unique_ptr<Conn>> pool{ClientMaxConnections};
  std::shared_ptr<WaitQueue<Token>> tokens = std::make_shared<WaitQueue<Token>>(ClientMaxConnections);
  Context connCtx;
  common::CancelFunc cancel;
  std::mutex activeMu;
  std::list<Active*> active;

  std::unique_ptr<Conn> GetConnection(const Context& ctx) {
    auto c = pool.Pop(ctx);
    if (!c) return nullptr;
    ConnFree().Dec(1);
    return std::move(*c);
  }

  // A connection that cannot be pooled before ctx ends is closed, so its
  // dial token comes back.
  void ReturnConn(const Context& ctx, std::unique_ptr<Conn> c) {
    if (pool.Push(ctx, c)) {
      ConnFree().Inc(1);
      return;
    }
    CloseConn(std::move(c));
  }

  static void CloseConn(std::unique_ptr<Conn> c) {
    if (Error err = c->streams.closer->Close()) Log().Error("can't close connection", "err", err);
  }

  std::pair<bool, Error> Ping(const Context& ctx);
  void Maintain();
  void Watch(const Context& parent);
};

// Registers a connection's use with the watcher for the guard's life.
class Watched {
 public:
  Watched(State& s, const Context& ctx, Closer* closer) : s_(s), active_{ctx, closer} {
    std::lock_guard<std::mutex> lock(s_.activeMu);
    it_ = s_.active.insert(s_.active.end(), &active_);
  }
  ~Watched() { Release(); }

  // Ends the watch; true when the watcher shut the connection down. Such a
  // connection is closed, never pooled: its exchange may have finished just
  // before the shutdown, leaving a dead socket that the next user would get.
  bool Release() {
    std::lock_guard<std::mutex> lock(s_.activeMu);
    if (!released_) {
      s_.active.erase(it_);
      released_ = true;
    }
    return active_.interrupted;
  }

 private:
  State& s_;
  Active active_;
  std::list<Active*>::iterator it_;
  bool released_ = false;
};

// (whether a pooled connection was taken, the ping's error).
std::pair<bool, Error> State::Ping(const Context& ctx) {
  auto c = GetConnection(ctx);
  if (!c) return {false, ctx.Err()};
  Error err;
  bool interrupted = false;
  {
    Watched w(*this, ctx, c->streams.closer.get());
    Codecs cd(*c);
    if (Error e = cd.enc().EncodeUint(CmdVersion)) {
      err = errors::Errorf("could not encode CmdVersion: {}", e);
    } else if (auto [code, e2] = cd.dec().DecodeUint(); e2) {
      err = errors::Errorf("could not decode ResponseCode of CmdVersion: {}", e2);
    } else if (code != ResponseOk) {
      err = DecodeErr(cd.dec(), code);
    } else if (auto [v, e3] = cd.dec().DecodeUint(); e3) {
      err = e3;
    } else if (v != Version) {
      err = errors::Errorf("server protocol version {}, expected {}", v, Version);
    }
    interrupted = w.Release();
  }
  if (err || interrupted) {
    CloseConn(std::move(c));
  } else {
    ReturnConn(ctx, std::move(c));
  }
  return {true, err};
}

void State::Maintain() {
  auto nextTick = Context::Clock::now() + opts.PingEvery;
  while (!connCtx.Done()) {
    if (auto token = tokens->Pop(connCtx, nextTick)) {
      auto [dctx, dcancel] = common::WithTimeout(connCtx, opts.DialTimeout);
      auto [s, err] = opts.Dial(dctx);
      dcancel();
      if (err) {
        // A dial cut short because the client is closing is no failure to
        // report: it would land after the caller's last line.
        if (connCtx.Done()) break;
        Log().Warn("dial failed", "err", err);
        tokens->TryPush(*token);
        connCtx.WaitFor(opts.RetryDialAfter);
        continue;
      }
      s.closer = std::make_shared<detail::NotifyOnClose>(std::move(s.closer), tokens);
      ReturnConn(connCtx, std::make_unique<Conn>(std::move(s)));
      continue;
    }
    if (connCtx.Done()) break;
    if (Context::Clock::now() < nextTick) continue;
    nextTick = Context::Clock::now() + opts.PingEvery;
    auto [pctx, pcancel] = common::WithTimeout(connCtx, opts.PingTimeout);
    auto [took, err] = Ping(pctx);
    pcancel();
    if (took && IsEndOfStream(err)) {
      // The server closed connections: find the other dead ones now. A
      // sweep ends at the first ping that finds the pool empty.
      for (uint64_t i = 1; i < ClientMaxConnections; ++i) {
        auto [sctx, scancel] = common::WithTimeout(connCtx, opts.PingTimeout);
        auto [more, ignored] = Ping(sctx);
        scancel();
        if (!more) break;
      }
    } else if (err) {
      Log().Warn("ping failed", "err", err);
    }
  }
}

void State::Watch(const Context& parent) {
  for (;;) {
    if (parent.WaitFor(kWatchSlice)) cancel();
    std::lock_guard<std::mutex> lock(activeMu);
    for (Active* a : active) {
      if (!a->interrupted && a->ctx.Done()) {
        a->interrupted = true;
        if (a->closer) a->closer->Interrupt();
      }
    }
    if (connCtx.Done() && active.empty()) return;
  }
}

}  // namespace detail

DbOpts DbOpts::Addr(std::string addr) const {
  DbOpts o = *this;
  o.DialAddress = std::move(addr);
  return o;
}

DbOpts DefaultOpts() {
  using namespace std::chrono_literals;
  DbOpts o;
  o.DialTimeout = 3s;
  o.PingTimeout = 500ms;
  o.RetryDialAfter = 1s;
  o.PingEvery = 1s;
  o.MaxConnections = ClientMaxConnections;
  return o;
}

void Init() {
  Log();
  ConnFree();
}

std::pair<std::unique_ptr<DB>, Error> Open(const Context& parent, DbOpts opts) {
  auto s = std::make_shared<detail::State>();
  if (!opts.Dial) {
    std::string addr = opts.DialAddress;
    opts.Dial = [addr](const Context& ctx) -> std::pair<Streams, Error> {
      if (addr.empty()) return {Streams{}, ErrNoAddress};
      auto [sock, err] = DialTCP(ctx, addr);
      if (err) {
        return {Streams{}, errors::Errorf("could not connect to remoteDb. addr: {}. err: {}", addr, err)};
      }
      return {Streams{sock, sock, sock}, Error()};
    };
  }
  s->opts = std::move(opts);
  for (uint64_t i = 0; i < ClientMaxConnections; ++i) s->tokens->TryPush(Token{});
  std::tie(s->connCtx, s->cancel) = common::WithCancel(common::Background());
  metrics::StartThread([s, parent] { s->Watch(parent); });
  metrics::StartThread([s] { s->Maintain(); });
  return {std::unique_ptr<DB>(new DB(s)), Error()};
}

DB::~DB() { Close(); }

void DB::Close() { s_->cancel(); }

size_t DB::IdleConnections() const { return s_->pool.Size(); }

Error DB::View(const Context& ctx, const std::function<Error(Tx&)>& f) {
  auto c = s_->GetConnection(ctx);
  if (!c) return ctx.Err();
  Error beginErr, fErr;
  bool failed = false;
  bool interrupted = false;
  {
    detail::Watched w(*s_, ctx, c->streams.closer.get());
    Codecs cd(*c);
    if (Error e = cd.enc().EncodeUint(CmdBeginTx)) {
      beginErr = errors::Errorf("could not encode CmdBeginTx: {}", e);
    } else if (auto [code, e2] = cd.dec().DecodeUint(); e2) {
      beginErr = errors::Errorf("could not decode response code of CmdBeginTx: {}", e2);
    } else if (code != ResponseOk) {
      beginErr = detail::DecodeErr(cd.dec(), code);
    }
    if (beginErr) {
      failed = true;
    } else {
      Tx tx(ctx, c.get());
      fErr = f(tx);
      failed = static_cast<bool>(fErr);
      // A broken stream may stand inside an answer: it is closed, not ended.
      if (!c->broken) {
        Error endErr;
        if (Error e = cd.enc().EncodeUint(CmdEndTx)) {
          endErr = errors::Errorf("could not encode CmdEndTx: {}", e);
        } else if (auto [code, e2] = cd.dec().DecodeUint(); e2) {
          endErr = errors::Errorf("could not decode ResponseCode for CmdEndTx: {}", e2);
        } else if (code != ResponseOk) {
          endErr = errors::Errorf("could not decode errorMessage for CmdEndTx: {}",
                                  detail::DecodeErr(cd.dec(), code));
        }
        if (endErr) {
          Log().Warn("could not finish tx", "err", endErr);
          failed = true;
        }
      }
    }
    interrupted = w.Release();
  }
  if (failed || c->broken || interrupted) {
    detail::State::CloseConn(std::move(c));
  } else {
    s_->ReturnConn(ctx, std::move(c));
  }
  return beginErr ? beginErr : fErr;
}

}  // namespace state::ethdb::remote
