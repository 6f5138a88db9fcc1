// Prints how calls scale across threads: four threads, each calling a method without arguments on
// its own object, against one thread doing the same, as throughputs in one run; the direct native
// call shows what the machine itself gives. The objects are created one after another before the
// threads start, as an application that sets up its devices first does, so the heap lays them
// side by side.
// Run from a folder holding ZarpenQuintor.ocx and the stand-in Zarpenframework.dll.

#include <windows.h>

#include <array>
#include <cstdio>

#include "DUAL.h"
#include "bench_support.h"

namespace {

constexpr int most_threads = 4;
constexpr int calls_per_thread = 4000000;

using NoArgs = HRESULT(__stdcall*)(IDispatch*, short*);
using NativeNoArgs = int(__stdcall*)();

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// What one thread runs: calls_per_thread calls of work(index), once the start is given.
template <class Work>
struct Worker {
  const Work* work;
  int index;
  HANDLE start;

  static DWORD WINAPI run(void* context) {
    const Worker& w = *static_cast<const Worker*>(context);
    WaitForSingleObject(w.start, INFINITE);
    for (int i = 0; i < calls_per_thread; ++i) (*w.work)(w.index);
    return 0;
  }
};

// Calls per microsecond of `threads` threads together, the best of several rounds.
template <class Work>
double throughput(int threads, const Work& work) {
  double best = 0;
  for (int round = 0; round < bench::rounds; ++round) {
    const Handle start(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::array<Worker<Work>, most_threads> workers;
    std::array<HANDLE, most_threads> running{};
    for (int i = 0; i < threads; ++i) {
      workers[i] = {&work, i, start.get()};
      running[i] = CreateThread(nullptr, 0, &Worker<Work>::run, &workers[i], 0, nullptr);
    }
    Sleep(20);  // every thread waits at the start
    const double begin = bench::now_ns();
    SetEvent(start.get());
    WaitForMultipleObjects(static_cast<DWORD>(threads), running.data(), TRUE, INFINITE);
    const double elapsed = bench::now_ns() - begin;
    for (int i = 0; i < threads; ++i) CloseHandle(running[i]);
    const double rate = threads * double{calls_per_thread} / (elapsed / 1000);
    if (rate > best) best = rate;
  }
  return best;
}

template <class Work>
void print(const char* title, const Work& work) {
  const double one = throughput(1, work);
  const double four = throughput(most_threads, work);
  std::printf("  %-44s %8.1f %8.1f   %.2fx\n", title, one, four, four / one);
}

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  const bench::Component component;
  if (!component.loaded()) return 1;
  std::array<IDispatch*, most_threads> objects{};
  for (IDispatch*& o : objects) {
    o = component.create(zq::DUAL_identity);
    if (o == nullptr) return 1;
  }
  const size_t slot = bench::slot_of(zq::DUAL_class, "iAcionarGaveta");
  const NoArgs open_drawer = bench::slot_function<NoArgs>(objects[0], slot);
  short result = 0;
  open_drawer(objects[0], &result);  // loads the library and binds the entry
  const auto native_open_drawer = bench::native_entry<NativeNoArgs>(zq::DUAL_class, slot);
  if (native_open_drawer == nullptr) return 1;

  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  std::printf("DUAL.iAcionarGaveta, %d calls per thread, %lu processors, best of %d rounds:\n",
              calls_per_thread, system.dwNumberOfProcessors, bench::rounds);
  std::printf("  %-44s %8s %8s   %s\n", "calls per microsecond", "1 thread", "4 threads", "ratio");
  print("direct native call", [&](int) { native_open_drawer(); });
  print("early-bound, each thread on its own object", [&](int i) {
    short own_result = 0;
    open_drawer(objects[i], &own_result);
  });

  for (IDispatch* o : objects) o->Release();
  CoUninitialize();
  return 0;
}
