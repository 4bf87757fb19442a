#pragma once
// Per-signal chains of clean-up procedures run by one dispatcher, and
// critical sections during which every signal is held back.

// A clean-up procedure; it receives the signal number.
using SIG_proc = void (*)(int sig);

// Adds fn to the head of sig's chain (1..64) unless it is already there.
// The first procedure for sig installs SIG_handle and saves the action it
// replaces. 0, or -1 (registry, sigaction or memory failure; chain unchanged).
int SIG_register(int sig, SIG_proc fn);
// Removes fn from sig's chain; an empty chain gets the saved action back
// (the default action for a signal never registered). 0, or -1.
int SIG_deregister(int sig, SIG_proc fn);
// Enters a critical section; the outermost one blocks every signal and
// remembers the previous mask. Sections nest.
void SIG_beginCrSect();
// 1 while a critical section is open, else 0.
int SIG_inCrSect();
// Leaves a critical section; leaving the outermost restores the mask, so
// signals that arrived meanwhile are delivered then. Pairs with
// SIG_beginCrSect.
void SIG_endCrSect();
// The dispatcher: calls sig's procedures, newest first, each with sig.
void SIG_handle(int sig);
