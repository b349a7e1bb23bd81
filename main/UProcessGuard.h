#pragma once

// Process-wide protection of secrets held in memory: keys typed or loaded must not end up in a core
// dump (or a crash dump) written when the program fails.
// Switches core dumps off for this process (Linux: no core file, and the process is not dumpable, so
// no other process of the user can read its memory; Windows: no error report box offering a dump).
// False when the system refused; the program carries on.
bool DisableCoreDumps();
