// ZOTAllocFault: allocations that fail on purpose, for tests only.
//
// A test program linked with the zot_alloc_fault object library has the
// global operator new and delete replaced (every form, arrays and aligned
// ones included, so that new and delete always pair). While a fault is
// armed, allocations are counted over all threads from the moment it was
// armed; from the `first` one (counted from 1), `count` of them fail (-1:
// every one that follows, as when memory is truly exhausted). A failing
// throwing form throws std::bad_alloc; a failing nothrow form gives null.
// With `nothrowOnly`, only the nothrow forms are counted and failed. Calls to
// malloc itself are never counted. With ZOT_ALLOC_FAULT_TRACE in the
// environment, the stack of each failed allocation goes to standard error.
//
// A sweep fails each allocation of an operation in turn, until the
// operation completes without reaching the armed one:
//
//   for (long n = 1;; ++n) {
//     bool completed;
//     {
//       ZOTAllocFault fault({.first = n});
//       Operation();
//       completed = !fault.Reached();
//     }
//     ... check what the failure left ...
//     if (completed) break;
//   }
#pragma once

class ZOTAllocFault {
 public:
  struct Plan {
    long first = 1;
    long count = 1;
    bool nothrowOnly = false;
  };

  // Arms the fault for the life of the object; one at a time.
  explicit ZOTAllocFault(Plan plan);
  ~ZOTAllocFault();  // disarms it
  ZOTAllocFault(const ZOTAllocFault&) = delete;
  ZOTAllocFault& operator=(const ZOTAllocFault&) = delete;

  // True once the `first` allocation was reached (and failed).
  bool Reached() const;
  // The allocations failed so far.
  long Failed() const;
  // The allocations counted so far, failed or not.
  long Seen() const;
};
