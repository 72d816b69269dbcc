// Counts every allocation through the global operator new, so a test or benchmark can show that
// a path allocates nothing per frame.
//
// Linking counting_new.cpp into a program replaces its global operator new and delete (plain
// malloc and free underneath); link it only into the programs that measure allocations.
#pragma once

namespace kx::testing {

// Allocations made by the calling thread since it started.
long ThreadAllocations();
// Allocations made by every thread of the program since it started.
long TotalAllocations();

}  // namespace kx::testing
