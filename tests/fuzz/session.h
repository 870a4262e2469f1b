// The interpreter started once in a fuzzing process, and the checks that
// every target shares: the cell counts, and a run on a stack large enough
// for the stack guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "store/store.h"

namespace fuzz {

// Makes a drive of fixture files in a temporary directory, starts the
// interpreter in its module work/ with standard input at its end and
// standard output discarded. Later calls do nothing.
void StartSession();

// The bytes as a file to read from, for an InputSource; null when empty.
FILE *OpenBytes(const uint8_t *data, size_t size);

// Runs fn(arg) on a thread with a stack of 1 GiB under the stack guard, as
// the interpreter itself does, so that a deep structure is no crash.
void RunOnLargeStack(void (*fn)(void *), void *arg);

// Stops the process with a report when the counts of cells in use are not
// the ones given.
void ExpectCounts(const StoreCounts &expected, const char *what);

} // namespace fuzz
