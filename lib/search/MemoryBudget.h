// The memory a search may hold beyond the mapped index: its batches'
// patterns and hits, and each pattern's alignment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/Hit.h"

// The memory this process may use: the machine's, or its control group's limit when lower.
uint64_t usableMemory();

// SIZE as --memory takes it: a number of bytes, or with K, M, G or T
// (powers of 1024).
bool parseSize(char const * text, uint64_t & bytes);

// The memory that can be had now without taking it from other processes:
// the kernel's estimate of what is free or freed at once (the page cache's
// clean pages among it), under the control group's limit when there is one.
uint64_t availableMemory();

// The default: the smaller of 4 GB and a quarter of what the process may
// use (the machine's memory, its control group's limit, its address-space limit).
uint64_t defaultMemoryBudget();

// SIZE as --max-memory takes it: bytes, or with K, M, G or T (powers of
// 1024); false for anything else or 0.
bool parseMemorySize(char const * text, uint64_t & bytes);

// "4.0 GB", "750 MB", "2.5 MB", "100 KB", "1 byte": for messages.
std::string memoryText(uint64_t bytes);

// The bytes a pattern's hits hold.
uint64_t hitBytes(std::vector<Hit_s> const & hits);

// The bytes the exact alignment of a stretch with a pattern of this many
// letters within k edits holds: its band's cells with their trace.
uint64_t alignmentBytes(uint64_t letters, uint16_t k);
