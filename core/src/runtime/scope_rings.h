// Scopes that their own functions hold: a call's scope, a module's, a program's. Either
// engine's function keeps the scope it was made in alive, so a scope holding such a
// function holds itself once nothing outside does, and is freed only by dropping its
// bindings.
#pragma once

#include "runtime/environment.h"

namespace vemo {

// Drops a scope that statements ran in. A function defined there holds the scope that
// holds it; when nothing else holds either, the bindings are cleared so the pair is
// freed instead of keeping each other alive. One whose functions went on elsewhere is
// kept, and swept from time to time.
void release_scope(EnvRef scope);

// Sweeps every kept scope now: the end of a program.
void sweep_escaped_scopes();

}  // namespace vemo
