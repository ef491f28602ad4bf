// The library's per-thread variables, set up with each thread so that a thread's first use of them
// cannot end the process when memory runs out.
//
// A library loaded at run time (the Python module) has its thread-local block allocated at a
// thread's first use of it, and the C library ends the process when it cannot allocate it. So
// every thread-local variable of the library is declared KX_THREAD_LOCAL: the initial-exec model
// puts the library's block beside the C library's own, set up with each thread and, when the
// library is loaded, for the threads already running.
#pragma once

// Precedes the other specifiers of the declaration: `KX_THREAD_LOCAL static int t_depth;`.
#define KX_THREAD_LOCAL [[gnu::tls_model("initial-exec")]] thread_local

namespace kestrix::utils {

// Makes the C++ runtime's own per-thread state ready on the calling thread: its exception state,
// which a thread's first throw would otherwise allocate. That runtime is a library loaded at run
// time beside this one, so the allocation can end the process as above; a thread takes it before
// its work can run out of memory (the importing thread at import, a worker before it works).
void take_runtime_thread_state();

}  // namespace kestrix::utils
