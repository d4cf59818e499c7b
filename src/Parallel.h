// The one way the programs spread independent work over threads: items
// numbered from 0, each taken by the next free thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Work begun on helper threads and finished by the caller, who may do other
// work meanwhile (read the next batch) and then joins in. work must not
// throw: it keeps its failures for the caller to report after the join.
class BackgroundFor
{
public:
    BackgroundFor() = default;
    BackgroundFor(BackgroundFor const &) = delete;
    BackgroundFor & operator=(BackgroundFor const &) = delete;
    // Joins the helpers, also when a failure ends the run.
    ~BackgroundFor() { stop(); }

    // Begins work(i) for every i below count on threads - 1 helper threads.
    void start(size_t count, unsigned threads, std::function<void(size_t)> work)
    {
        stop();
        work_ = std::move(work);
        count_ = count;
        next_ = 0;
        for (unsigned t = 1; t < threads && t < count; ++t)
        {
            {
                std::lock_guard<std::mutex> lock(ended_);
                ++running_;
            }
            try
            {
                helpers_.emplace_back([this]() {
                    share();
                    std::lock_guard<std::mutex> lock(ended_);
                    --running_;
                    endedOne_.notify_all();
                });
            }
            catch (std::system_error const &)
            {
                // No more threads to be had (their stacks past ulimit -v,
                // a process limit): those made, and the caller, take every item.
                std::lock_guard<std::mutex> lock(ended_);
                --running_;
                break;
            }
        }
    }

    // The calling thread takes the items left, then joins the helpers.
    void finish()
    {
        share();
        join();
    }

    // The same, calling poll every interval while the helpers end their
    // items (the module checks the interpreter's signals there).
    void finish(std::function<void()> const & poll, std::chrono::milliseconds interval)
    {
        share();
        std::unique_lock<std::mutex> lock(ended_);
        while (!endedOne_.wait_for(lock, interval, [this]() { return running_ == 0; }))
        {
            lock.unlock();
            poll();
            lock.lock();
        }
        lock.unlock();
        join();
    }

    // No item is taken any more; callable from within work.
    void cancel() { next_ = count_; }

    // Cancels and joins: the helpers end the item they have.
    void stop()
    {
        cancel();
        join();
    }

private:
    void share()
    {
        for (size_t i; (i = next_++) < count_;)
            work_(i);
    }

    void join()
    {
        for (std::thread & helper : helpers_)
            helper.join();
        helpers_.clear();
    }

    std::function<void(size_t)> work_;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    std::vector<std::thread> helpers_;
    std::mutex ended_;
    std::condition_variable endedOne_;
    unsigned running_ = 0;  // helpers not yet through their share, under ended_
};

// Calls work(i) for every i below count on up to `threads` threads (the
// calling one among them); returns once every call has.
inline void parallelFor(size_t count, unsigned threads, std::function<void(size_t)> work)
{
    BackgroundFor background;
    background.start(count, threads, std::move(work));
    background.finish();
}
