// The last word of a program that a library ended under a resource limit.
// Some libraries the station uses do not survive an allocation that fails:
// fftw asserts (SIGABRT), fontconfig reads through a null pointer (SIGSEGV).
// Under `ulimit -v` that is the limit at work, not a fault of the program,
// and it deserves the same one line and failure status as an allocation
// that fails in our own code (common/program_failure.h) instead of a bare
// "Segmentation fault" and status 139.
#pragma once

namespace trv::platform {

// When the process runs under an address-space or data limit (RLIMIT_AS,
// RLIMIT_DATA), SIGSEGV, SIGBUS and SIGABRT write
// "<program>: cannot go on: a library ended the process (SIGSEGV), most
// likely for want of memory within this process's limits (see ulimit -v)"
// on standard error and end the process with `failedStatus` (a library that
// aborts for another reason, such as Qt without a display, has said its own
// line before). Without such a limit nothing is
// installed: a crash stays a crash, with its core file. Call once, early in
// main; `program` must live for the whole process.
void sayLimitFailures(const char* program, int failedStatus);

}  // namespace trv::platform
