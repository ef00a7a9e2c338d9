#include "LoadNights.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Run.h"
#include "ZOTMutex.h"

namespace verdict {

namespace {

// A night read by a reader thread: the run and its error belong to the
// reader until it marks the night read, then to the adder.
struct Night {
  NightRun run;
  std::string error;
};

// How a reader left a night.
struct Outcome {
  bool done = false;
  bool ok = false;
  std::exception_ptr thrown;  // what the reading threw (out of memory), thrown again by the adder
};

// The hand-over between the reader threads and the adder: a reader takes
// the next night while fewer than `ahead` nights are read and not yet
// added; the adder waits for each night in turn.
class ReadAhead {
 public:
  ReadAhead(size_t nights, size_t ahead) : nights_(nights), ahead_(ahead), outcomes_(nights) {}

  // The next night to read, once there is room for it; false when every
  // night is taken or the adder has stopped.
  bool Take(size_t* night) ZOT_EXCLUDES(mu_) {
    ZOTMutexLock lock(mu_);
    while (!stop_ && next_ < nights_ && next_ >= added_ + ahead_) changed_.Wait(mu_);
    if (stop_ || next_ >= nights_) return false;
    *night = next_++;
    return true;
  }
  // Marks `night` read.
  void Read(size_t night, bool ok, std::exception_ptr thrown) ZOT_EXCLUDES(mu_) {
    {
      ZOTMutexLock lock(mu_);
      outcomes_[night] = {true, ok, std::move(thrown)};
    }
    changed_.SignalAll();
  }
  // Waits until `night` is read; how it was.
  Outcome WaitFor(size_t night) ZOT_EXCLUDES(mu_) {
    ZOTMutexLock lock(mu_);
    while (!outcomes_[night].done) changed_.Wait(mu_);
    return outcomes_[night];
  }
  // One more night added: room for a reader.
  void Added() ZOT_EXCLUDES(mu_) {
    {
      ZOTMutexLock lock(mu_);
      ++added_;
    }
    changed_.SignalAll();
  }
  // The readers take no more nights.
  void Stop() ZOT_EXCLUDES(mu_) {
    {
      ZOTMutexLock lock(mu_);
      stop_ = true;
    }
    changed_.SignalAll();
  }

 private:
  const size_t nights_, ahead_;
  ZOTMutex mu_;
  ZOTCondVar changed_;
  size_t next_ ZOT_GUARDED_BY(mu_) = 0;   // the next night a reader takes
  size_t added_ ZOT_GUARDED_BY(mu_) = 0;  // nights added so far
  bool stop_ ZOT_GUARDED_BY(mu_) = false;
  std::vector<Outcome> outcomes_ ZOT_GUARDED_BY(mu_);
};

}  // namespace

bool LoadNights(const std::vector<std::string>& dirs, const std::string& baseName, int threads,
                History* history, std::vector<std::string>* inputs, std::string* error) {
  const size_t n = dirs.size();
  // Night i is the i-th to add: dirs[n - 1 - i].
  std::vector<Night> nights(n);
  // Nights held at once, read and not yet added: each holds its figures.
  constexpr int kMostAhead = 4;
  threads = std::clamp(threads, 1, kMostAhead);
  ReadAhead ahead(n, static_cast<size_t>(threads));

  auto read = [&] {
    size_t i;
    while (ahead.Take(&i)) {
      Night& night = nights[i];
      bool ok = false;
      std::exception_ptr thrown;
      try {
        ok = LoadNight(dirs[n - 1 - i], baseName, &night.run, &night.error);
      } catch (...) {
        thrown = std::current_exception();
      }
      ahead.Read(i, ok, std::move(thrown));
    }
  };

  std::vector<std::thread> readers;
  // Whatever leaves this function, the readers are stopped and joined first.
  struct Join {
    std::vector<std::thread>& readers;
    ReadAhead& ahead;
    ~Join() {
      ahead.Stop();
      for (std::thread& t : readers) t.join();
    }
  } join{readers, ahead};
  readers.reserve(static_cast<size_t>(threads));
  const int wanted =
      static_cast<int>(std::min<size_t>(n, static_cast<size_t>(std::max(1, threads))));
  for (int t = 0; t < wanted && threads > 1 && n > 1; ++t) {
    try {
      readers.emplace_back(read);
    } catch (const std::system_error&) {
      break;  // fewer readers; with none, this thread reads
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  bool ok = true;
  for (size_t i = 0; i < n; ++i) {
    Night& night = nights[i];
    Outcome outcome;
    if (readers.empty()) {
      outcome.ok = LoadNight(dirs[n - 1 - i], baseName, &night.run, &night.error);
    } else {
      outcome = ahead.WaitFor(i);
    }
    if (outcome.thrown) std::rethrow_exception(outcome.thrown);
    if (!outcome.ok) {
      *error = night.error;
      ok = false;
      break;
    }
    inputs->insert(inputs->end(), night.run.paths.begin(), night.run.paths.end());
    history->AddOlderNight(night.run);
    { NightRun gone = std::move(night.run); }  // its figures let go now, not at the end
    ahead.Added();
  }
  return ok;
}

}  // namespace verdict
