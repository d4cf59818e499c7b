// A search stopped from outside while it runs (the Python module, on Ctrl-C).
// The caller owns a CancelFlag and hands it to the search in its settings;
// each thread that searches for it runs under a CancelScope, and the walks,
// which take no settings, poll the scope every few hundred steps: once the
// flag is raised they unwind with SearchCancelled. The programs pass no flag
// (their signals end them as before): a poll is then one test.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

struct SearchCancelled : std::exception
{
    char const * what() const noexcept override { return "the search was cancelled"; }
};

class CancelFlag
{
public:
    CancelFlag() = default;
    // listen is called by the thread that makes the flag, at its polls,
    // for a caller that learns of the cancel on that thread alone (the
    // module's main thread checks the interpreter's signals there); it
    // raises the flag when the search is to stop.
    explicit CancelFlag(std::function<void()> listen)
        : listen_(std::move(listen)), listener_(std::this_thread::get_id())
    {
    }
    CancelFlag(CancelFlag const &) = delete;
    CancelFlag & operator=(CancelFlag const &) = delete;

    // Any holder may raise it, from any thread.
    void raise() const { raised_.store(true, std::memory_order_relaxed); }
    bool raised() const { return raised_.load(std::memory_order_relaxed); }
    bool listensOn(std::thread::id thread) const { return listen_ && thread == listener_; }

    // Listens when asked to, then throws SearchCancelled once raised.
    void check(bool listen) const
    {
        if (listen)
            listen_();
        if (raised())
            throw SearchCancelled();
    }

private:
    mutable std::atomic<bool> raised_{false};
    std::function<void()> listen_;
    std::thread::id listener_;
};

namespace cancel_detail {

struct Scope_s
{
    CancelFlag const * flag = nullptr;
    uint32_t stepsLeft = 0;
    bool listens = false;
};

// Steps between two checks of the flag: a step of a walk is an LF step or a
// few, so a check comes well within a millisecond.
uint32_t const STEPS_BETWEEN_CHECKS = 256;

inline thread_local Scope_s current;

}  // namespace cancel_detail

// This thread searches under the flag (none: nothing is checked) while the
// scope lives; checked at once. Nested scopes restore the outer one.
class CancelScope
{
public:
    explicit CancelScope(CancelFlag const * flag) : outer_(cancel_detail::current)
    {
        cancel_detail::current = cancel_detail::Scope_s{flag, cancel_detail::STEPS_BETWEEN_CHECKS,
                                                        flag != nullptr && flag->listensOn(std::this_thread::get_id())};
        if (flag != nullptr)
            flag->check(false);
    }
    ~CancelScope() { cancel_detail::current = outer_; }
    CancelScope(CancelScope const &) = delete;
    CancelScope & operator=(CancelScope const &) = delete;

private:
    cancel_detail::Scope_s const outer_;
};

// The polls of one loop: the thread's scope looked up once, then each step
// counted; throws SearchCancelled once the flag is raised.
class CancelPoll
{
public:
    CancelPoll() : scope_(cancel_detail::current) {}

    void step(uint32_t steps = 1)
    {
        if (scope_.flag == nullptr)
            return;
        if (scope_.stepsLeft > steps)
        {
            scope_.stepsLeft -= steps;
            return;
        }
        scope_.stepsLeft = cancel_detail::STEPS_BETWEEN_CHECKS;
        scope_.flag->check(scope_.listens);
    }

private:
    cancel_detail::Scope_s & scope_;
};

// One step outside a loop (per candidate, per hit).
inline void cancelPoint(uint32_t steps = 1)
{
    CancelPoll().step(steps);
}

// A check now, whatever the steps since the last (between stages).
inline void cancelCheck()
{
    cancelPoint(cancel_detail::STEPS_BETWEEN_CHECKS);
}
