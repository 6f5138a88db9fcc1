// The type information that late-bound calls read stays valid while they read it: several
// threads, each in its own single-threaded apartment, create objects and call their methods by
// name with named arguments (which, unlike a method's own name and arguments in order, the type
// information answers) while other threads ask DllCanUnloadNow again and again, as apartments that
// look for modules to unload do. Between the answer "no object lives" and what the component does
// next, a thread may create an object and be inside GetIDsOfNames or Invoke with the cached
// descriptions. And the module's unload gives the type information back.
//
// Each round loads the module afresh, so that its callers also race to load the type library
// first, which is unsafe when two load it and one gives its copy back. Many short rounds show a
// fault of either kind far more often than one long round of the same length.
//
// Run from a folder holding ZarpenQuintor.ocx and the stand-in Zarpenframework.dll.
//   type_info_race_check [rounds [calls per caller thread and round]]

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "check.h"
#include "component_calls.h"

namespace {

using namespace zqtest;

// Few callers, so that often no object lives; many askers, so that when a caller creates one,
// an asker is often between its look at the count and what it does next.
constexpr int caller_threads = 2;
constexpr int asker_threads = 10;

// Those of the methods that take arguments: a call of one without would need no names but its own.
std::vector<NamedCall> named_calls(const std::vector<MethodCase>& cases) {
  std::vector<NamedCall> calls;
  for (const MethodCase& c : cases)
    if (c.method().args.size() != 0) calls.emplace_back(c);
  return calls;
}

struct RaceFigures {
  long wrong_calls = 0;
  long unloadable_answers = 0;
};

// Each caller makes its calls on objects of its own, one object per call, so that the count of
// live objects keeps falling to zero while the others are between two calls.
void call_by_name_with_named_arguments(const Component& component,
                                       const std::vector<NamedCall>& named, int thread, long calls,
                                       std::atomic<long>& wrong) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    wrong += calls;
    return;
  }
  {
    const std::vector<ComPtr<IClassFactory>> factories = class_factories(component);
    for (long i = 0; i < calls; ++i) {
      const NamedCall& call = named[static_cast<size_t>(i + thread) % named.size()];
      ComPtr<IDispatch> object = create_object(factories[call.method_case().class_position].get());
      if (!object || !call.run(object.get())) ++wrong;
    }
  }
  CoUninitialize();
}

RaceFigures race_unload_questions_with_callers(const Component& component,
                                               const std::vector<NamedCall>& named, long calls) {
  std::atomic<long> wrong{0};
  std::atomic<long> unloadable{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < caller_threads; ++t)
    threads.emplace_back([&, t] {
      call_by_name_with_named_arguments(component, named, t, calls, wrong);
      ++finished;
    });
  for (int t = 0; t < asker_threads; ++t)
    threads.emplace_back([&] {
      while (finished.load() < caller_threads)
        if (component.can_unload_now() == S_OK) ++unloadable;
    });
  for (std::thread& thread : threads) thread.join();
  return {wrong.load(), unloadable.load()};
}

// A reference count as the platform reports it when one more is taken and given back.
ULONG references_of(ITypeInfo* info) {
  info->AddRef();
  return info->Release();
}

// The caller's own reference to a type description outlives the module; the module's goes with it.
void check_unload_gives_back_type_information(Component& component, const MethodCase& c) {
  ComPtr<ITypeInfo> kept;
  {
    ComPtr<IClassFactory> factory = component.class_factory(*c.table);
    ComPtr<IDispatch> object = create_object(factory.get());
    if (object) object->GetTypeInfo(0, LOCALE_USER_DEFAULT, kept.put());
  }
  if (!ZQ_CHECK_MSG(kept, "no type information from a new object")) return;
  const ULONG while_loaded = references_of(kept.get());
  component.unload();
  ZQ_CHECK_MSG(GetModuleHandleW(L"ZarpenQuintor.ocx") == nullptr, "the component stayed loaded");
  ZQ_CHECK_EQ(references_of(kept.get()), while_loaded - 1);
}

// A fault in any thread ends the run at once with a line that says so, rather than in the
// platform's debugger, which takes its time and may leave the exit code at 0.
LONG WINAPI report_fault(EXCEPTION_POINTERS* fault) {
  std::printf("FAULT: exception %08lX at %p\n",
              static_cast<unsigned long>(fault->ExceptionRecord->ExceptionCode),
              fault->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 80;
  const long calls = argc > 2 ? std::atol(argv[2]) : 250;
  SetUnhandledExceptionFilter(report_fault);
  if (FAILED(CoInitialize(nullptr))) return 1;
  {
    const std::vector<MethodCase> cases = all_method_cases();
    const std::vector<NamedCall> named = named_calls(cases);
    AnswerScript script(cases);
    ZQ_CHECK(script.written());
    RaceFigures total;
    for (int round = 0; round < rounds; ++round) {
      Component component;
      if (!ZQ_CHECK_MSG(component.loaded(), "ZarpenQuintor.ocx not found in the current folder"))
        break;
      const RaceFigures figures = race_unload_questions_with_callers(component, named, calls);
      total.wrong_calls += figures.wrong_calls;
      total.unloadable_answers += figures.unloadable_answers;
      ZQ_CHECK_EQ(component.can_unload_now(), S_OK);
    }
    std::printf(
        "%d rounds, %d threads x %ld calls by name each; %d threads asking: S_OK %ld times\n",
        rounds, caller_threads, calls, asker_threads, total.unloadable_answers);
    ZQ_CHECK_EQ(total.wrong_calls, 0L);
    ZQ_CHECK_MSG(total.unloadable_answers > 0,
                 "the component never seemed unloadable: the race did not run");
    Component component;
    if (ZQ_CHECK(component.loaded()))
      check_unload_gives_back_type_information(component, cases.front());
  }
  CoUninitialize();
  return zqtest::finish();
}
