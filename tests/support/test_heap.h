// A heap of the test's own for the layers a white-box test starts, as the
// module makes one for them; it goes when the test's fixture does, after the
// fixture's TearDown has stopped what it started.
#pragma once

#include <windows.h>

class TestHeap {
  public:
    TestHeap() : heap_(HeapCreate(0, kInitialBytes, 0)) {}
    ~TestHeap() {
        if (heap_)
            HeapDestroy(heap_);
    }
    TestHeap(const TestHeap&) = delete;
    TestHeap& operator=(const TestHeap&) = delete;
    HANDLE Get() const { return heap_; }

  private:
    static constexpr SIZE_T kInitialBytes = 4000; // grows as the module's own heap does
    HANDLE heap_;
};
