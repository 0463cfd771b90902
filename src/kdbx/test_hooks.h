// A seam through which the tests count key derivations instead of timing them.
#pragma once

namespace kdbx {

// Called once at the start of every key derivation. The program's own definition does nothing;
// the test build of the program (tarnwick_test_hooks) links the one compiled with
// TARNWICK_TEST_HOOKS, which appends a line to the file that TARNWICK_TEST_KDF_LOG names and,
// with TARNWICK_TEST_KDF_STOP set, stops the process until it is continued.
void NoteKeyDerivation();

}  // namespace kdbx
