#include "install/transfers.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/text.h"
#include "core/fs.h"

namespace orvik {

namespace fs = std::filesystem;

namespace {

// Work handed over and not yet released, at most: beyond it the walk waits, so memory stays
// flat however long the list is.
constexpr std::size_t kMaxQueued = 256;
constexpr std::uint64_t kNoFailure = std::numeric_limits<std::uint64_t>::max();

// How places are compared: in normal form, ASCII letters in lower case (on Windows two names
// that differ only in case are one file).
std::string place_key(const fs::path& p) {
  std::string key = p.lexically_normal().generic_string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return ascii_lower(key);
}

std::vector<std::string> place_keys(const std::vector<fs::path>& places) {
  std::vector<std::string> keys;
  for (const fs::path& p : places) keys.push_back(place_key(p));
  return keys;
}

// The folders a key lies in, innermost first.
std::vector<std::string> folders_of(const std::string& key) {
  std::vector<std::string> out;
  for (std::size_t at = key.rfind('/'); at != std::string::npos && at > 0; at = key.rfind('/', at - 1))
    out.push_back(key.substr(0, at));
  if (key.size() > 1 && key.front() == '/') out.push_back("/");
  return out;
}

// Which unreleased pieces of work write where.
class Claims {
 public:
  void add(std::uint64_t seq, const std::vector<std::string>& keys) {
    for (const auto& k : keys) {
      exact_[k].push_back(seq);
      for (const auto& folder : folders_of(k)) inside_[folder].push_back(seq);
    }
  }
  void remove(std::uint64_t seq, const std::vector<std::string>& keys) {
    for (const auto& k : keys) {
      drop(exact_, k, seq);
      for (const auto& folder : folders_of(k)) drop(inside_, folder, seq);
    }
  }
  // The latest piece of work that writes one of `keys`, a folder one of them lies in, or
  // something inside one of them; 0 for none.
  std::uint64_t latest(const std::vector<std::string>& keys) const {
    std::uint64_t out = 0;
    auto take = [&](const std::map<std::string, std::vector<std::uint64_t>>& m, const std::string& k) {
      if (auto it = m.find(k); it != m.end()) out = std::max(out, it->second.back());
    };
    for (const auto& k : keys) {
      take(exact_, k);
      take(inside_, k);
      for (const auto& folder : folders_of(k)) take(exact_, folder);
    }
    return out;
  }

 private:
  using Index = std::map<std::string, std::vector<std::uint64_t>>;
  // Work is added in list order and released in list order: each vector stays sorted.
  static void drop(Index& m, const std::string& k, std::uint64_t seq) {
    auto it = m.find(k);
    if (it == m.end()) return;
    auto& v = it->second;
    if (auto pos = std::find(v.begin(), v.end(), seq); pos != v.end()) v.erase(pos);
    if (v.empty()) m.erase(it);
  }
  Index exact_, inside_;
};

}  // namespace

// The connections and the work handed over. The walk's thread (the coordinator) hands work
// over and releases it in list order; each worker thread owns one client and runs transfers.
class Transfers::Pool {
 public:
  Pool(Connections& connections, const JobContext& ctx) : ctx_(ctx), connections_(connections) {}

  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      waiting_.clear();
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Starts the worker that uses the job's own client; false when no thread can be started.
  bool start() { return start_worker(); }

  bool accepting() {
    if (failure_ || walk_failed_) return false;
    std::lock_guard lock(mutex_);
    return first_failed_ == kNoFailure;
  }

  void send(JobEvent event) {
    auto e = std::make_unique<Entry>();
    e->kind = Kind::Event;
    e->event = std::move(event);
    enqueue(std::move(e));
  }

  std::uint64_t fetch(Download d) {
    auto e = std::make_unique<Entry>();
    e->kind = Kind::Fetch;
    e->keys = place_keys({d.destination, download_temp_path(d.destination)});
    e->download = std::move(d);
    return enqueue(std::move(e));
  }

  bool wait_fetched(std::uint64_t seq) {
    if (seq == 0) return false;
    {
      // The walk stops here until this file is in place: it goes to the next free connection,
      // ahead of the files handed over before it.
      std::lock_guard lock(mutex_);
      auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Entry* e) { return e->seq == seq; });
      if (it != waiting_.end() && it != waiting_.begin()) {
        Entry* e = *it;
        waiting_.erase(it);
        waiting_.push_front(e);
      }
    }
    for (;;) {
      release();
      if (failure_) return false;
      const Entry* entry = nullptr;
      for (const auto& e : queue_)
        if (e->seq == seq) entry = e.get();
      std::unique_lock lock(mutex_);
      if (entry == nullptr) return released_ >= seq;
      if (entry->done) return entry->result.has_value();
      if (first_failed_ < seq) return false;
      // The front of the list may have ended since it was looked at: release it first.
      if (queue_.front()->done) continue;
      // Any transfer that ends may be this one, or let the front of the list be released.
      done_.wait(lock);
    }
  }

  void then(std::function<Status()> step, const std::vector<fs::path>& writes) {
    auto e = std::make_unique<Entry>();
    e->kind = Kind::Step;
    e->step = std::move(step);
    e->keys = place_keys(writes);
    enqueue(std::move(e));
  }

  void fail(Error error) {
    auto e = std::make_unique<Entry>();
    e->kind = Kind::Failure;
    e->error = std::move(error);
    walk_failed_ = true;
    enqueue(std::move(e));
  }

  void wait_for(const std::vector<fs::path>& places) {
    const auto keys = place_keys(places);
    for (;;) {
      release();
      if (failure_ || queue_.empty() || claims_.latest(keys) == 0) return;
      wait_for_head();
    }
  }

  Status finish() {
    for (;;) {
      release();
      if (failure_ || queue_.empty()) break;
      wait_for_head();
    }
    if (!failure_) return {};
    abandon();
    return orvik::fail(*failure_);
  }

 private:
  enum class Kind { Event, Fetch, Step, Failure };
  struct Entry {
    Kind kind = Kind::Event;
    std::uint64_t seq = 0;
    std::optional<JobEvent> event;
    std::optional<Download> download;
    std::function<Status()> step;
    std::optional<Error> error;
    std::vector<std::string> keys;
    // A transfer starts once every piece of work up to this one is released.
    std::uint64_t after = 0;
    // A transfer's events wait here for its turn.
    std::optional<EventSender> reporter;
    Receiver<JobEvent> reported;
    // Guarded by the mutex.
    bool done = false;
    Status result;
  };

  // ---- the coordinator

  // Hands the entry over; its number, or 0 when it was dropped after a failure.
  std::uint64_t enqueue(std::unique_ptr<Entry> e) {
    while (queue_.size() >= kMaxQueued && !failure_) {
      release();
      if (queue_.size() < kMaxQueued) break;
      wait_for_head();
    }
    if (failure_) return 0;
    e->seq = next_seq_++;
    const std::uint64_t seq = e->seq;
    Entry* entry = e.get();
    if (entry->kind == Kind::Fetch) {
      entry->after = claims_.latest(entry->keys);
      auto [reporter, reported] = make_event_channel();
      entry->reporter.emplace(std::move(reporter));
      entry->reported = std::move(reported);
    }
    claims_.add(entry->seq, entry->keys);
    queue_.push_back(std::move(e));
    if (entry->kind == Kind::Failure) {
      std::lock_guard lock(mutex_);
      first_failed_ = std::min(first_failed_, entry->seq);
    }
    if (entry->kind == Kind::Fetch) {
      bool grow = false;
      {
        std::lock_guard lock(mutex_);
        waiting_.push_back(entry);
        grow = waiting_.size() > available_ && threads_.size() < connections_.limit() && can_grow_;
      }
      if (grow) start_worker();
      work_.notify_one();
    }
    release();
    return seq;
  }

  // Releases finished work from the front of the list: its events go out, its steps run.
  // Stops at the first failure.
  void release() {
    while (!failure_ && !queue_.empty()) {
      Entry& head = *queue_.front();
      switch (head.kind) {
        case Kind::Event:
          ctx_.events.send(std::move(*head.event));
          break;
        case Kind::Step:
          if (auto st = head.step(); !st) failure_ = st.error();
          break;
        case Kind::Failure:
          failure_ = *head.error;
          break;
        case Kind::Fetch: {
          {
            std::lock_guard lock(mutex_);
            if (!head.done) return;
          }
          std::optional<JobEvent> event;
          while (head.reported.try_recv(event) == TryRecv::Value) ctx_.events.send(std::move(*event));
          if (!head.result) failure_ = head.result.error();
          break;
        }
      }
      claims_.remove(head.seq, head.keys);
      bool waiting = false;
      {
        std::lock_guard lock(mutex_);
        released_ = head.seq;
        if (failure_) first_failed_ = std::min(first_failed_, head.seq);
        waiting = !waiting_.empty();
      }
      queue_.pop_front();
      // Work that waited for this one may start now.
      if (waiting) work_.notify_all();
    }
  }

  // Waits until the transfer at the front of the list is done. It can always start: every
  // piece of work before it is released, and no failure precedes it.
  void wait_for_head() {
    Entry& head = *queue_.front();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return head.done; });
  }

  // After a failure: what has not started never will; waits for the transfers in flight.
  void abandon() {
    {
      std::unique_lock lock(mutex_);
      waiting_.clear();
      done_.wait(lock, [&] { return running_ == 0; });
    }
    queue_.clear();
    claims_ = Claims{};
  }

  bool start_worker() {
    const std::size_t index = threads_.size();
    {
      std::lock_guard lock(mutex_);
      ++available_;
    }
    try {
      threads_.emplace_back([this, index] { worker(index); });
      return true;
    } catch (...) {
      // No more threads: the work goes to the workers there are.
      std::lock_guard lock(mutex_);
      --available_;
      can_grow_ = false;
      return false;
    }
  }

  // ---- the workers

  void worker(std::size_t index) noexcept {
    try {
      // Each worker drives one client: the first the job's own, the others their own.
      WebClient* client = connections_.client(index);
      if (client == nullptr) {
        std::lock_guard lock(mutex_);
        --available_;
        can_grow_ = false;
        return;
      }
      run_transfers(*client);
    } catch (...) {
      // Only the locks could throw here, which they do not in practice; the thread ends
      // quietly rather than ending the program.
    }
  }

  void run_transfers(WebClient& client) {
    std::unique_lock lock(mutex_);
    for (;;) {
      Entry* e = nullptr;
      work_.wait(lock, [&] { return stopping_ || (e = take_startable()) != nullptr; });
      if (e == nullptr) return;
      --available_;
      ++running_;
      lock.unlock();
      Status result = transfer(client, *e);
      e->reporter.reset();
      lock.lock();
      e->result = std::move(result);
      e->done = true;
      if (!e->result) first_failed_ = std::min(first_failed_, e->seq);
      --running_;
      ++available_;
      done_.notify_all();
    }
  }

  // The first transfer that may start: everything it waits for is released, and no failure
  // is known before it. A file the walk waits for may stand ahead of earlier ones, so the
  // whole line is looked at: the files before a failure still run, to tell whether one of
  // them fails first. Called with the mutex held.
  Entry* take_startable() {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      Entry* e = *it;
      if (e->seq >= first_failed_) continue;
      if (e->after <= released_) {
        waiting_.erase(it);
        return e;
      }
    }
    return nullptr;
  }

  Status transfer(WebClient& client, Entry& e) noexcept {
    try {
      return download_file(client, ctx_, *e.reporter, *e.download);
    } catch (...) {
      try {
        return orvik::fail(unexpected_failure_text(std::current_exception()));
      } catch (...) {
        return orvik::fail(Error("out of memory"));
      }
    }
  }

  const JobContext& ctx_;
  Connections& connections_;

  // The coordinator's own.
  std::deque<std::unique_ptr<Entry>> queue_;
  Claims claims_;
  std::uint64_t next_seq_ = 1;
  std::optional<Error> failure_;
  bool walk_failed_ = false;
  std::vector<std::thread> threads_;

  // Shared with the workers.
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<Entry*> waiting_;
  std::uint64_t released_ = 0;
  std::uint64_t first_failed_ = kNoFailure;
  std::size_t running_ = 0;
  std::size_t available_ = 0;
  bool stopping_ = false;
  bool can_grow_ = true;
};

Connections::Connections(WebClient& own, const JobContext& ctx)
    : own_(own),
      settings_(ctx.http),
      more_(std::clamp(ctx.download_connections, 1u, kMaxDownloadConnections) - 1) {}

Connections::~Connections() = default;

WebClient* Connections::client(std::size_t index) {
  if (index == 0) return &own_;
  if (index > more_.size()) return nullptr;
  auto& slot = more_[index - 1];
  if (!slot) {
    auto built = WebClient::build(settings_);
    if (!built) return nullptr;
    slot.emplace(std::move(*built));
  }
  return &*slot;
}

Transfers::Transfers(Connections& connections, const JobContext& ctx) : ctx_(ctx) { start(connections); }

Transfers::Transfers(WebClient& client, const JobContext& ctx)
    : ctx_(ctx), own_connections_(std::make_unique<Connections>(client, ctx)) {
  start(*own_connections_);
}

void Transfers::start(Connections& connections) {
  if (connections.limit() > 1) {
    pool_ = std::make_unique<Pool>(connections, ctx_);
    if (!pool_->start()) pool_.reset();
  }
  if (!pool_) {
    fetch_ = [&client = connections.own(), &ctx = ctx_](const Download& d) { return download_file(client, ctx, d); };
  }
}

Transfers::Transfers(const JobContext& ctx, FetchFile fetch) : ctx_(ctx), fetch_(std::move(fetch)) {}

Transfers::~Transfers() = default;

bool Transfers::accepting() const { return pool_ ? pool_->accepting() : !failure_; }

void Transfers::send(JobEvent event) {
  if (!accepting()) return;
  if (pool_) return pool_->send(std::move(event));
  ctx_.events.send(std::move(event));
}

Transfers::Ticket Transfers::fetch(Download d) {
  if (!accepting()) return 0;
  if (pool_) return pool_->fetch(std::move(d));
  if (auto st = fetch_(d); !st) failure_ = st.error();
  return 1;
}

bool Transfers::wait_fetched(Ticket ticket) {
  if (pool_) return pool_->wait_fetched(ticket);
  return ticket != 0 && !failure_;
}

void Transfers::then(std::function<Status()> step, const std::vector<fs::path>& writes) {
  if (!accepting()) return;
  if (pool_) return pool_->then(std::move(step), writes);
  if (auto st = step(); !st) failure_ = st.error();
}

void Transfers::fail(Error error) {
  if (!accepting()) return;
  if (pool_) return pool_->fail(std::move(error));
  failure_ = std::move(error);
}

void Transfers::wait_for(const std::vector<fs::path>& places) {
  if (pool_) pool_->wait_for(places);
}

Status Transfers::finish() {
  if (pool_) return pool_->finish();
  if (failure_) return orvik::fail(*failure_);
  return {};
}

}  // namespace orvik
