#include "stuck_test_watch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

class StuckTestWatch : public testing::EmptyTestEventListener {
  public:
    explicit StuckTestWatch(DWORD boundMs) : boundMs_(boundMs) {
        changed_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        // Its own thread, so that it runs whatever the test's threads wait for;
        // never joined: it ends with the process.
        CloseHandle(CreateThread(nullptr, 0, Watch, this, 0, nullptr));
    }

    void OnTestStart(const testing::TestInfo& test) override {
        {
            const std::lock_guard<std::mutex> held(lock_);
            running_ = std::string(test.test_suite_name()) + "." + test.name();
        }
        SetEvent(changed_);
    }

    void OnTestEnd(const testing::TestInfo&) override {
        {
            const std::lock_guard<std::mutex> held(lock_);
            running_.clear();
        }
        SetEvent(changed_);
    }

  private:
    static DWORD WINAPI Watch(LPVOID parameter) {
        auto* self = static_cast<StuckTestWatch*>(parameter);
        std::string stuck;
        // Every start and end of a test sets the event and begins a new wait;
        // a wait that runs out between tests (or before the first) is no news.
        while (stuck.empty()) {
            while (WaitForSingleObject(self->changed_, self->boundMs_) == WAIT_OBJECT_0) {
            }
            const std::lock_guard<std::mutex> held(self->lock_);
            stuck = self->running_;
        }
        std::fprintf(stderr, "\n%s is stuck: still running after %lu s; the program ends here\n",
                     stuck.c_str(), static_cast<unsigned long>(self->boundMs_ / 1000));
        std::fflush(stderr);
        std::fflush(stdout);
        // Not ExitProcess: the detach notifications it runs may wait for the
        // very lock the stuck test waits for.
        TerminateProcess(GetCurrentProcess(), 3);
        return 0;
    }

    const DWORD boundMs_;
    HANDLE changed_ = nullptr;
    std::mutex lock_;
    std::string running_;
};

} // namespace

bool WatchForStuckTests(DWORD boundMs) {
    // The listener list owns and deletes it.
    testing::UnitTest::GetInstance()->listeners().Append(new StuckTestWatch(boundMs));
    return true;
}
