#pragma once
// For a fuzz target whose inputs may end in the program's fatal error:
// while in_target is set, the exit of error_exit (exit the first time,
// _exit after that) jumps back to fatal_return instead of ending the
// process; any other exit is the real one. Include it in one file of the
// target only.

#include <dlfcn.h>

#include <csetjmp>
#include <cstdlib>

inline jmp_buf fatal_return;
inline bool in_target;

extern "C" void exit(int status) noexcept
{
    if (in_target)
        longjmp(fatal_return, 1);
    using exit_fn = void (*)(int);
    static exit_fn real_exit = reinterpret_cast<exit_fn>(dlsym(RTLD_NEXT, "exit"));
    real_exit(status);
    abort();
}

extern "C" void _exit(int status)
{
    if (in_target)
        longjmp(fatal_return, 1);
    using exit_fn = void (*)(int);
    static exit_fn real_exit = reinterpret_cast<exit_fn>(dlsym(RTLD_NEXT, "_exit"));
    real_exit(status);
    abort();
}

// Allocations abandoned by a fatal error are not leaks of the program.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
