#pragma once
// The block pool behind src/buffer.h, for the layer's own files and tests.

#include "buffer.h"

// The free list shared by every buffer, last in first out.
extern buffer_data *free_buffer_data;
// Refills the free list with 16 blocks over one 65536-byte page-aligned area
// that is never given back; nothing changes when the area cannot be had.
void allocate_buffer_datas();
// The first block of the free list (refilled when empty), or NULL.
buffer_data *get_buffer_data();
// Test hook: when set, the next refill fails as if valloc had, and clears it.
extern int buffer_fail_next_valloc;
