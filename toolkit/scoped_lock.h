// An exclusive hold of an SRW lock for one scope: released on every path out
// of it, early returns included. The library builds without exceptions, so
// the destructor brings no unwinding code with it: the guard costs what the
// pair of calls it stands for costs.
//
// Header-only and free of any other project header, like scoped_gdi.h.
#pragma once

#include <windows.h>

class ScopedSrwExclusive {
  public:
    explicit ScopedSrwExclusive(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ScopedSrwExclusive() { ReleaseSRWLockExclusive(&lock_); }
    ScopedSrwExclusive(const ScopedSrwExclusive&) = delete;
    ScopedSrwExclusive& operator=(const ScopedSrwExclusive&) = delete;

  private:
    SRWLOCK& lock_;
};
