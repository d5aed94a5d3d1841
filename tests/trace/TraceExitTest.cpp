// The stop at exit with an idle sender: its thread has ended when the stop returns, soon, and later
// lines are dropped.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>
#include <vector>

#include "tests/support/ThreadCount.h"
#include "trace/Trace.h"
#include "trace/TraceSender.h"

namespace {

// While set, every thread's end lingers after its last own code, as on a loaded machine.
volatile LONG g_slowThreadEnds = 0;

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_DETACH && g_slowThreadEnds) Sleep(300);
}

extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK g_threadEventCallback = OnThreadEvent;

TEST(TraceExit, IdleSenderHasEndedWhenTheStopReturnsAndLaterLinesAreDropped) {
    GetTraceOptions()->sendMode = 3;  // no viewer involved
    unsigned long target = TraceSenderHandledCount() + 1;
    GetLogNode()->SendA("before the stop", nullptr);
    for (int waited = 0; waited < 5000 && TraceSenderHandledCount() < target; waited += 10) Sleep(10);
    ASSERT_EQ(target, TraceSenderHandledCount());

    const int threads = ThreadsOfThisProcess();
    g_slowThreadEnds = 1;
    DWORD start = GetTickCount();
    StopTraceSender();
    // Far below the one-second limit: the sender ended at once.
    EXPECT_LT(GetTickCount() - start, 900u);
    // Ended, not only done with its work: a thread still on its way out as the process ends can
    // hang or crash that end.
    EXPECT_EQ(threads - 1, ThreadsOfThisProcess());
    g_slowThreadEnds = 0;

    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([] {
            for (int i = 0; i < 100; ++i) {
                GetLogNode()->Send(L"after the stop", nullptr);
                TraceNode child(GetLogNode(), true);
                child.SendA("a new node after the stop", "right");
            }
        });
    for (std::thread& w : writers) w.join();
    StopTraceSender();  // a second stop is harmless
    Sleep(50);
    EXPECT_EQ(target, TraceSenderHandledCount());
}

}  // namespace
