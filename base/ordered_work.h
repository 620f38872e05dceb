// The one worker pool of the programs: items computed on several threads,
// their results handed on in item order, so that files and console text do
// not depend on the thread count.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace base {

// How a run of runOrdered went: the worker threads that could be started
// (the calling thread not counted) and whether `consume` stopped it early.
struct OrderedRun {
  int workersStarted = 0;
  bool stopped = false;
};

// Computes produce(i) for i = 0 .. count - 1 and hands each result to
// consume(i, result) on the calling thread in index order, as soon as it and
// every earlier one are done.  With threads <= 1 (or count <= 1) everything
// runs on the calling thread; otherwise up to `threads` workers compute and
// the calling thread consumes, and when the system refuses every worker the
// calling thread computes too.  At most `window` results (0: no limit) are
// computed ahead of the one consumed next, which bounds the memory held.
// consume returns false to stop: no new item is started, the ones under way
// are finished and dropped.  produce must not throw; it runs concurrently
// with itself on different items, consume never concurrently with itself.
// produce(i, worker) also gets the index of the thread computing it, 0 ..
// threads (the calling thread's is `threads`, or 0 when it computes alone),
// so that each thread can keep its own workspace.
// idle(worker), when given, is what a worker does once every item has been
// taken: it is called again and again (one piece of other work a call) until
// it returns false, and only then does the worker end.
template <class T>
OrderedRun runOrderedOnWorkers(int count, int threads, int window, const std::function<T(int, int)> &produce,
                               const std::function<bool(int, T &)> &consume,
                               const std::function<bool(int)> &idle = {}) {
  OrderedRun run;
  if (threads > count) threads = count;
  if (threads <= 1) {
    for (int i = 0; i < count; ++i) {
      T result = produce(i, 0);
      if (!consume(i, result)) {
        run.stopped = true;
        break;
      }
    }
    return run;
  }

  std::mutex lock;
  std::condition_variable ready, room;
  std::vector<std::optional<T>> results(static_cast<size_t>(count));
  int next = 0, consumed = 0;
  bool stop = false;
  // The next item to compute, or -1 when there is none or no room for it.
  const auto take = [&](std::unique_lock<std::mutex> &guard, bool wait) {
    for (;;) {
      if (stop || next >= count) return -1;
      if (window <= 0 || next < consumed + window) return next++;
      if (!wait) return -1;
      room.wait(guard);
    }
  };
  const auto work = [&](int worker) {
    std::unique_lock<std::mutex> guard(lock);
    for (int i = take(guard, true); i >= 0; i = take(guard, true)) {
      guard.unlock();
      T result = produce(i, worker);
      guard.lock();
      results[static_cast<size_t>(i)].emplace(std::move(result));
      ready.notify_all();
    }
    if (!idle || stop) return;
    guard.unlock();
    while (idle(worker)) {
    }
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    try {
      workers.emplace_back(work, t);
    } catch (const std::system_error &) {
      break;
    }
  }
  run.workersStarted = static_cast<int>(workers.size());
  for (int i = 0; i < count; ++i) {
    std::unique_lock<std::mutex> guard(lock);
    if (workers.empty()) {
      // No worker: compute here, in order.
      const int item = take(guard, false);
      if (item >= 0) {
        guard.unlock();
        T result = produce(item, threads);
        guard.lock();
        results[static_cast<size_t>(item)].emplace(std::move(result));
      }
    }
    ready.wait(guard, [&] { return results[static_cast<size_t>(i)].has_value(); });
    T result = std::move(*results[static_cast<size_t>(i)]);
    results[static_cast<size_t>(i)].reset();
    guard.unlock();
    const bool goOn = consume(i, result);
    guard.lock();
    consumed = i + 1;
    room.notify_all();
    if (!goOn) {
      stop = true;
      run.stopped = true;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    stop = true;
    room.notify_all();
  }
  for (std::thread &w : workers) w.join();
  return run;
}

// Blocks of work that several threads share: each job's owner adds it and
// computes its blocks itself, handing each block's result on in block order,
// while threads with nothing else to do (help) compute blocks of any job.
// So a few jobs of unequal size keep every thread busy to the end.  Threads
// wait on a condition, never spin.
class SharedBlocks {
 public:
  // `owners`: the jobs still to come (each owner calls ownerDone once, after
  // its last job or instead of any); help() ends when none is left.
  explicit SharedBlocks(int owners) : owners_(owners) {}
  SharedBlocks(const SharedBlocks &) = delete;
  SharedBlocks &operator=(const SharedBlocks &) = delete;
  ~SharedBlocks() {
    close();
    for (std::thread &t : helpers_) t.join();
  }

  // Starts n threads that help until no job can come any more; returns how
  // many the system let start.
  int startHelpers(int n) {
    for (int t = 0; t < n; ++t) {
      try {
        helpers_.emplace_back([this] {
          while (help()) {
          }
        });
      } catch (const std::system_error &) {
        break;
      }
    }
    return static_cast<int>(helpers_.size());
  }

  // Runs compute(b) for b = 0 .. blocks - 1 on this thread and on helping
  // ones, and consume(b) on this thread in block order as soon as block b
  // and every earlier one are done; at most `window` blocks (at least 1) are
  // computed ahead of the one consumed next.  consume returns false to stop:
  // no new block is started, the ones under way are finished, and run
  // returns once no thread computes one of its blocks any more.  compute
  // must not throw and must keep its result where consume finds it.
  void run(int blocks, int window, const std::function<void(int)> &compute, const std::function<bool(int)> &consume) {
    Job job{blocks, std::max(1, window), &compute, std::vector<char>(static_cast<size_t>(std::max(0, blocks)), 0)};
    std::unique_lock<std::mutex> guard(lock_);
    jobs_.push_back(&job);
    work_.notify_all();
    while (job.consumed < blocks && !job.stopped) {
      if (job.done[static_cast<size_t>(job.consumed)]) {
        const int b = job.consumed;
        guard.unlock();
        const bool goOn = consume(b);
        guard.lock();
        ++job.consumed;
        if (!goOn) job.stopped = true;
        if (job.open()) work_.notify_one();  // room for one more block
        continue;
      }
      // Its own blocks first; when all are taken, another job's.
      if (computeOne(guard, &job) || computeOne(guard, nullptr)) continue;
      ++job.waiting;
      done_.wait(guard);
      --job.waiting;
    }
    job.stopped = true;
    ++job.waiting;
    done_.wait(guard, [&] { return job.running == 0; });
    --job.waiting;
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    work_.notify_all();  // helpers end when this was the last job
  }

  // One owner will add no more jobs.
  void ownerDone() {
    std::lock_guard<std::mutex> guard(lock_);
    --owners_;
    work_.notify_all();
  }
  // No owner will add a job any more (the work was stopped).
  void close() {
    std::lock_guard<std::mutex> guard(lock_);
    owners_ = 0;
    work_.notify_all();
  }

  // Computes one block of any job, waiting until there is one; false when
  // there is none and none can come any more (every owner done).
  bool help() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      if (computeOne(guard, nullptr)) return true;
      if (owners_ <= 0 && jobs_.empty()) return false;
      work_.wait(guard);
    }
  }

 private:
  struct Job {
    int blocks;
    int window;
    const std::function<void(int)> *compute;
    std::vector<char> done;
    int next = 0, consumed = 0, running = 0;
    int waiting = 0;  // its owner waits for a block of it to be done
    bool stopped = false;
    bool open() const { return !stopped && next < blocks && next < consumed + window; }
  };

  // Takes the next block of `only` (or of the first job that has one) and
  // computes it with the lock released; false when there is none.
  bool computeOne(std::unique_lock<std::mutex> &guard, Job *only) {
    Job *job = only;
    if (job && !job->open()) return false;
    if (!job)
      for (Job *j : jobs_)
        if (j->open()) {
          job = j;
          break;
        }
    if (!job) return false;
    const int b = job->next++;
    ++job->running;
    guard.unlock();
    (*job->compute)(b);
    guard.lock();
    job->done[static_cast<size_t>(b)] = 1;
    --job->running;
    if (job->waiting > 0) done_.notify_all();  // its owner waits for it
    return true;
  }

  std::mutex lock_;
  std::condition_variable work_;  // a block may be free to take, or the last job may have ended
  std::condition_variable done_;  // a block was done
  std::vector<Job *> jobs_;
  int owners_;
  std::vector<std::thread> helpers_;
};

// runOrdered's items as one job of `sharing` when that is given (this thread
// and the pool's helpers compute, at most `window` ahead, 0: all), else on
// `threads` threads of their own; the results reach consume in item order
// on the calling thread either way.
template <class T>
void runOrderedShared(int count, int threads, int window, SharedBlocks *sharing,
                      const std::function<T(int)> &produce, const std::function<bool(int, T &)> &consume);

// runOrderedOnWorkers for items that need no workspace of their thread.
template <class T>
OrderedRun runOrdered(int count, int threads, int window, const std::function<T(int)> &produce,
                      const std::function<bool(int, T &)> &consume) {
  return runOrderedOnWorkers<T>(
      count, threads, window, [&produce](int i, int) { return produce(i); }, consume);
}

template <class T>
void runOrderedShared(int count, int threads, int window, SharedBlocks *sharing,
                      const std::function<T(int)> &produce, const std::function<bool(int, T &)> &consume) {
  if (!sharing) {
    runOrdered<T>(count, threads, window, produce, consume);
    return;
  }
  std::vector<std::optional<T>> results(static_cast<size_t>(std::max(0, count)));
  sharing->run(
      count, window > 0 ? window : count,
      [&](int i) { results[static_cast<size_t>(i)].emplace(produce(i)); },
      [&](int i) {
        const bool goOn = consume(i, *results[static_cast<size_t>(i)]);
        results[static_cast<size_t>(i)].reset();
        return goOn;
      });
}

}  // namespace base
