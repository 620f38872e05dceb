// The one worker pool of the programs: items computed on several threads,
// their results handed on in item order, so that files and console text do
// not depend on the thread count.
#pragma once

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
template <class T>
OrderedRun runOrderedOnWorkers(int count, int threads, int window, const std::function<T(int, int)> &produce,
                               const std::function<bool(int, T &)> &consume) {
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

// runOrderedOnWorkers for items that need no workspace of their thread.
template <class T>
OrderedRun runOrdered(int count, int threads, int window, const std::function<T(int)> &produce,
                      const std::function<bool(int, T &)> &consume) {
  return runOrderedOnWorkers<T>(
      count, threads, window, [&produce](int i, int) { return produce(i); }, consume);
}

}  // namespace base
