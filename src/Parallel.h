// The one way the programs spread independent work over threads: items
// numbered from 0, each taken by the next free thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Work begun on helper threads and finished by the caller, who may do other
// work meanwhile (read the next batch) and then joins in. work must not
// throw: it keeps its failures for the caller to report after the join.
// The helpers are kept from one start to the next, idle between: a thread
// made anew for every batch starts with its allocator's cache and its
// thread-local workspaces empty, which cost a search on two threads about
// a tenth of its time.
class BackgroundFor
{
public:
    BackgroundFor() = default;
    BackgroundFor(BackgroundFor const &) = delete;
    BackgroundFor & operator=(BackgroundFor const &) = delete;
    // Ends the helpers, also when a failure ends the run.
    ~BackgroundFor()
    {
        stop();
        {
            std::lock_guard<std::mutex> lock(ended_);
            quit_ = true;
        }
        begun_.notify_all();
        for (std::thread & helper : helpers_)
            helper.join();
    }

    // Begins work(i) for every i below count on threads - 1 helper threads.
    void start(size_t count, unsigned threads, std::function<void(size_t)> work)
    {
        stop();
        std::lock_guard<std::mutex> lock(ended_);
        work_ = std::move(work);
        count_ = count;
        next_ = 0;
        for (size_t t = helpers_.size() + 1; t < threads && t < count; ++t)
        {
            try
            {
                helpers_.emplace_back([this, seen = round_]() { help(seen); });
            }
            catch (std::system_error const &)
            {
                // No more threads to be had (their stacks past ulimit -v, a
                // process limit): those made, and the caller, take every item.
                break;
            }
        }
        running_ = static_cast<unsigned>(helpers_.size());
        ++round_;
        begun_.notify_all();
    }

    // The calling thread takes the items left, then waits for the helpers.
    void finish()
    {
        share();
        wait();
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
    }

    // No item is taken any more; callable from within work.
    void cancel() { next_ = count_; }

    // Cancels and waits: the helpers end the item they have.
    void stop()
    {
        cancel();
        wait();
    }

private:
    void share()
    {
        for (size_t i; (i = next_++) < count_;)
            work_(i);
    }

    // A helper: a share of every start from the one it was made in on.
    void help(uint64_t seen)
    {
        std::unique_lock<std::mutex> lock(ended_);
        for (;;)
        {
            begun_.wait(lock, [&]() { return quit_ || round_ != seen; });
            if (quit_)
                return;
            seen = round_;
            lock.unlock();
            share();
            lock.lock();
            if (--running_ == 0)
                endedOne_.notify_all();
        }
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(ended_);
        endedOne_.wait(lock, [this]() { return running_ == 0; });
    }

    std::function<void(size_t)> work_;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    std::vector<std::thread> helpers_;
    std::mutex ended_;
    std::condition_variable begun_;     // a start, or the end
    std::condition_variable endedOne_;  // a helper through its share
    // Under ended_: helpers not yet through their share of this start, the
    // starts so far, the end asked.
    unsigned running_ = 0;
    uint64_t round_ = 0;
    bool quit_ = false;
};

// Calls work(i) for every i below count on up to `threads` threads (the
// calling one among them); returns once every call has.
inline void parallelFor(size_t count, unsigned threads, std::function<void(size_t)> work)
{
    BackgroundFor background;
    background.start(count, threads, std::move(work));
    background.finish();
}
