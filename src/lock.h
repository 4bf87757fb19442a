#pragma once
// Repository locks.

// Releases every repository lock this process holds; safe to call at any time.
void Lock_Cleanup();
