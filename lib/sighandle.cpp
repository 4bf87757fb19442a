// Chains of clean-up procedures per signal, run newest first by one
// dispatcher, and nesting critical sections that hold every signal back.

#include "sighandle.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

struct SIG_hlist {
    SIG_proc handler;
    SIG_hlist *next;
};

// Signal numbers 1 to 64. Fixed arrays, so the registry can never fail to
// exist and a handler never sees it half made.
constexpr int SIG_count = 65;
SIG_hlist *volatile SIG_handlers[SIG_count];
struct sigaction SIG_defaults[SIG_count];

int SIG_crSectNest;
sigset_t SIG_crSectMask;

bool valid_signal(int sig)
{
    return sig > 0 && sig < SIG_count;
}

// Blocks sig while its chain changes, so the dispatcher never walks a
// half-linked chain; the previous mask comes back when this goes.
struct block_signal {
    sigset_t old;
    explicit block_signal(int sig)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    block_signal(const block_signal &) = delete;
    block_signal &operator=(const block_signal &) = delete;
    ~block_signal() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

} // namespace

void SIG_handle(int sig)
{
    if (!valid_signal(sig))
        return;
    // A procedure may return (only the last one usually ends the process);
    // the interrupted code must find errno as it left it.
    int save = errno;
    for (SIG_hlist *p = SIG_handlers[sig]; p != nullptr; p = p->next)
        p->handler(sig);
    errno = save;
}

int SIG_register(int sig, SIG_proc fn)
{
    if (!valid_signal(sig) || fn == nullptr)
        return -1;
    block_signal blocked(sig);

    for (SIG_hlist *p = SIG_handlers[sig]; p != nullptr; p = p->next)
        if (p->handler == fn)
            return 0;

    auto *node = static_cast<SIG_hlist *>(malloc(sizeof(SIG_hlist)));
    if (node == nullptr)
        return -1;
    if (SIG_handlers[sig] == nullptr) {
        struct sigaction act = {};
        act.sa_handler = SIG_handle;
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;
        if (sigaction(sig, &act, &SIG_defaults[sig]) < 0) {
            free(node);
            return -1;
        }
    }
    node->handler = fn;
    node->next = SIG_handlers[sig];
    SIG_handlers[sig] = node;
    return 0;
}

int SIG_deregister(int sig, SIG_proc fn)
{
    if (!valid_signal(sig))
        return -1;
    block_signal blocked(sig);

    SIG_hlist *prev = nullptr;
    for (SIG_hlist *p = SIG_handlers[sig]; p != nullptr; prev = p, p = p->next) {
        if (p->handler == fn) {
            if (prev == nullptr)
                SIG_handlers[sig] = p->next;
            else
                prev->next = p->next;
            free(p);
            break;
        }
    }
    if (SIG_handlers[sig] == nullptr && sigaction(sig, &SIG_defaults[sig], nullptr) < 0)
        return -1;
    return 0;
}

void SIG_beginCrSect()
{
    if (SIG_crSectNest == 0) {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_SETMASK, &all, &SIG_crSectMask);
    }
    ++SIG_crSectNest;
}

int SIG_inCrSect()
{
    return SIG_crSectNest > 0;
}

void SIG_endCrSect()
{
    // An unpaired end must not unblock signals under an outer section.
    if (SIG_crSectNest == 0)
        return;
    if (--SIG_crSectNest == 0)
        sigprocmask(SIG_SETMASK, &SIG_crSectMask, nullptr);
}
