// A soak: one process creates and releases many objects and makes as many calls, on several
// threads each in its own single-threaded apartment, a third of them through the methods' slots,
// a third by name and a third by name with named arguments (which the type information serves),
// against the stand-in device library with records off. It prints its figures and
// exits non-zero when a call answered wrongly, when an object is still alive at the end, when the
// process's memory grew between the end of a warm-up and the end of the run, or when strings were
// left behind.
//
// Run from a folder holding ZarpenQuintor.ocx and the stand-in Zarpenframework.dll.
//   soak [objects]      (1000000 by default; as many calls as objects)

#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "component_calls.h"
#include "core/platform/pal_testing.h"

namespace {

using namespace zqtest;
using zq::pal::testing::allocations_made;
using zq::pal::testing::live_strings;

constexpr int threads = 4;
// Enough for every method to run in every form on every thread before memory is measured.
constexpr long warm_up_calls_per_thread = 4000;
// What the heap may keep of its own between two measurements. A leak of one block per call or per
// object is already several times more in the shortest run the test makes.
constexpr double allowed_growth_bytes = 256 * 1024;

struct Snapshot {
  double working_set;
  double private_bytes;  // what the process committed for itself (Wine reports it here)
  int64_t live_strings;  // task-allocator blocks, which with the string cache off hold every string
  uint32_t allocations;
};

Snapshot snapshot_now() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return {static_cast<double>(counters.WorkingSetSize), static_cast<double>(counters.PagefileUsage),
          live_strings(), allocations_made()};
}

double seconds_now() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// A count that threads wait on until it reaches zero. It stands in for std::latch, whose wait in
// GCC 12's libstdc++ for MinGW can miss its wake-up for ever (a fault of that library: without a
// futex, a wait looks for the change before it takes the mutex of its condition variable, and the
// count-down signals that variable without taking the mutex, so a signal that falls between the
// look and the wait is lost). Under load a soak thread slept at its last phase, and the run hung.
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  void count_down() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--count_ == 0) reached_zero_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_zero_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_zero_;
  int count_;
};

// The points at which the threads wait for the main thread to take its measurements, so that both
// are taken with every thread and apartment alive and idle.
struct Phases {
  Latch warmed{threads};
  Latch go{1};
  Latch done{threads};
  Latch leave{1};
};

struct Figures {
  long objects = 0;
  double seconds = 0;
  Snapshot warmed{};
  Snapshot end{};
  long wrong = 0;
  HRESULT unloadable = S_FALSE;
};

// Each pass over the methods makes its calls in one form, the next pass in the next form.
bool call_in_form(long pass, IDispatch* object, const NamedCall& call) {
  const MethodCase& c = call.method_case();
  switch (pass % 3) {
    case 0:
      return call_early(object, c);
    case 1:
      return call_by_name(object, c);
    default:
      return call.run(object);
  }
}

// Every call on a new object, released after the call.
long calls_on_new_objects(const std::vector<ComPtr<IClassFactory>>& factories,
                          const std::vector<NamedCall>& calls, long count) {
  long wrong = 0;
  for (long i = 0; i < count; ++i) {
    const NamedCall& call = calls[static_cast<size_t>(i) % calls.size()];
    ComPtr<IDispatch> object = create_object(factories[call.method_case().class_position].get());
    const long pass = i / static_cast<long>(calls.size());
    if (!object || !call_in_form(pass, object.get(), call)) ++wrong;
  }
  return wrong;
}

void soak_thread(const Component& component, const std::vector<NamedCall>& cases, long calls,
                 Phases& phases, std::atomic<long>& wrong) {
  const bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  {
    const std::vector<ComPtr<IClassFactory>> factories = class_factories(component);
    if (apartment) wrong += calls_on_new_objects(factories, cases, warm_up_calls_per_thread);
    phases.warmed.count_down();
    phases.go.wait();
    wrong += apartment ? calls_on_new_objects(factories, cases, calls) : calls;
    phases.done.count_down();
    phases.leave.wait();
  }
  if (apartment) CoUninitialize();
}

Figures soak(const Component& component, const std::vector<NamedCall>& cases, long objects) {
  Phases phases;
  std::atomic<long> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    const long share = objects / threads + (t == 0 ? objects % threads : 0);
    workers.emplace_back([&, share] { soak_thread(component, cases, share, phases, wrong); });
  }
  Figures figures;
  figures.objects = objects;
  phases.warmed.wait();
  figures.warmed = snapshot_now();
  const double start = seconds_now();
  phases.go.count_down();
  phases.done.wait();
  figures.seconds = seconds_now() - start;
  figures.end = snapshot_now();
  phases.leave.count_down();
  for (std::thread& worker : workers) worker.join();
  figures.wrong = wrong.load();
  figures.unloadable = component.can_unload_now();
  return figures;
}

// With the string cache on, a freed string would stay with the automation runtime and look leaked.
bool strings_counted() {
  const int64_t before = live_strings();
  BSTR text = SysAllocString(L"soak");
  const int64_t with_string = live_strings();
  SysFreeString(text);
  return with_string == before + 1 && live_strings() == before;
}

double mib(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

bool report_memory(const char* what, double before, double after) {
  const bool kept = after - before <= allowed_growth_bytes;
  std::printf("  %-14s after warm-up %8.2f MiB, at end %8.2f MiB, grew %+9.1f KiB%s\n", what,
              mib(before), mib(after), (after - before) / 1024.0, kept ? "" : "  TOO MUCH");
  return kept;
}

// Prints the figures; true when every end condition holds.
bool report(const Figures& f) {
  std::printf(
      "soak: %ld objects created and released, %ld calls (a third each through slots, by name "
      "and with named arguments) on %d threads, after a warm-up of %ld\n",
      f.objects, f.objects, threads, warm_up_calls_per_thread * threads);
  std::printf("  time %.2f s, %.0f calls per second\n", f.seconds,
              static_cast<double>(f.objects) / f.seconds);
  bool passed = report_memory("working set", f.warmed.working_set, f.end.working_set);
  passed &= report_memory("private bytes", f.warmed.private_bytes, f.end.private_bytes);
  const int64_t left = f.end.live_strings - f.warmed.live_strings;
  std::printf("  strings: %lu allocated in the run, %lld left behind\n",
              static_cast<unsigned long>(f.end.allocations - f.warmed.allocations),
              static_cast<long long>(left));
  std::printf("  wrong answers %ld; DllCanUnloadNow %s\n", f.wrong,
              f.unloadable == S_OK ? "S_OK" : "S_FALSE");
  return passed && left == 0 && f.wrong == 0 && f.unloadable == S_OK;
}

}  // namespace

int main(int argc, char** argv) {
  const long objects = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (objects < threads || FAILED(CoInitialize(nullptr))) return 2;
  bool passed = strings_counted();
  if (!passed) std::printf("the allocator spy does not see strings, or the string cache is on\n");
  {
    const std::vector<MethodCase> cases = all_method_cases();
    AnswerScript script(cases);
    Component component;
    if (script.written() && component.loaded()) {
      const std::vector<NamedCall> calls(cases.begin(), cases.end());
      passed &= report(soak(component, calls, objects));
    } else {
      std::printf("ZarpenQuintor.ocx not found in the current folder, or no answer script\n");
      passed = false;
    }
  }
  CoUninitialize();
  std::printf("%s\n", passed ? "SOAK PASSED" : "SOAK FAILED");
  return passed ? 0 : 1;
}
