#include "LoadNights.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "Run.h"

namespace verdict {

namespace {

struct Slot {
  bool done = false;
  bool ok = false;
  Run run;
  std::string error;
  std::exception_ptr thrown;  // what the reading threw (out of memory), thrown again by the adder
};

}  // namespace

bool LoadNights(const std::vector<std::string>& dirs, const std::string& baseName, int threads,
                History* history, std::vector<std::string>* inputs, std::string* error) {
  const size_t n = dirs.size();
  // Slot i holds the i-th night to add: dirs[n - 1 - i].
  std::vector<Slot> slots(n);
  std::mutex mu;
  std::condition_variable cv;
  size_t next = 0;      // the next night a reader takes
  size_t consumed = 0;  // nights added so far
  bool stop = false;
  // Runs held at once: a night's rows take several times its figures.
  constexpr int kMostAhead = 2;
  threads = std::clamp(threads, 1, kMostAhead);
  const size_t ahead = static_cast<size_t>(threads);

  auto read = [&] {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stop || next >= n || next < consumed + ahead; });
        if (stop || next >= n) return;
        i = next++;
      }
      Slot& s = slots[i];
      bool ok = false;
      std::exception_ptr thrown;
      try {
        ok = LoadRun(dirs[n - 1 - i], baseName, &s.run, &s.error);
      } catch (...) {
        thrown = std::current_exception();
      }
      {
        std::lock_guard lock(mu);
        s.ok = ok;
        s.thrown = thrown;
        s.done = true;
      }
      cv.notify_all();
    }
  };

  std::vector<std::thread> readers;
  // Whatever leaves this function, the readers are stopped and joined first.
  struct Join {
    std::vector<std::thread>& readers;
    std::mutex& mu;
    std::condition_variable& cv;
    bool& stop;
    ~Join() {
      {
        std::lock_guard lock(mu);
        stop = true;
      }
      cv.notify_all();
      for (std::thread& t : readers) t.join();
    }
  } join{readers, mu, cv, stop};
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
    Slot& s = slots[i];
    if (readers.empty()) {
      s.ok = LoadRun(dirs[n - 1 - i], baseName, &s.run, &s.error);
      s.done = true;
    } else {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return s.done; });
    }
    if (s.thrown) std::rethrow_exception(s.thrown);
    if (!s.ok) {
      *error = s.error;
      ok = false;
      break;
    }
    inputs->insert(inputs->end(), s.run.paths.begin(), s.run.paths.end());
    history->AddOlderNight(std::move(s.run));
    { Run gone = std::move(s.run); }  // its rows let go now, not at the end
    {
      std::lock_guard lock(mu);
      ++consumed;
    }
    cv.notify_all();
  }
  return ok;
}

}  // namespace verdict
