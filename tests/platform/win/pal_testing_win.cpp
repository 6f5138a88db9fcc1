// The testing controls over the real platform. Automation strings come from the platform's task
// allocator once their cache is off, so an allocator spy of ours counts them and fails the one a
// test asks for; the last-error value and the error object are the thread's own.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "core/com/com_ptr.h"
#include "core/platform/pal_testing.h"
#include "core/texts.h"
#include "heap_watch.h"

// Exported by oleaut32 but declared by none of the toolchain's headers.
extern "C" void SetOaNoCache();

namespace zq::pal::testing {
namespace {

// Set while the controls themselves allocate strings (to read the error object): those
// allocations are neither counted nor failed, though they are live until the controls free them.
thread_local bool controls_at_work = false;

class ControlsAtWork {
 public:
  ControlsAtWork() { controls_at_work = true; }
  ~ControlsAtWork() { controls_at_work = false; }
  ControlsAtWork(const ControlsAtWork&) = delete;
  ControlsAtWork& operator=(const ControlsAtWork&) = delete;
};

// An exclusive hold of a slim lock for one scope.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveHold() { ReleaseSRWLockExclusive(&lock_); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  SRWLOCK& lock_;
};

// Sees every task-allocator block of the process. It stays registered until the process ends: the
// platform refuses to let a spy go while blocks allocated under it are live.
//
// Once the heap is watched, it also knows which blocks are live and which it saw freed, and keeps
// freed blocks from the heap (up to a bound) so that their addresses are not handed out again: a
// block freed twice, or a text used after its free, then stays visible. Its sets live on the C
// runtime's heap, which the task allocator does not use.
class AllocationSpy final : public IMallocSpy {
 public:
  void fail(uint32_t n) {
    allocations_ = 0;
    failing_ = n;
  }
  uint32_t allocations() const { return allocations_; }
  int64_t live() const { return live_; }

  void watch() {
    const ExclusiveHold hold(lock_);
    watching_ = true;
  }
  bool is_live(const void* block) {
    const ExclusiveHold hold(lock_);
    return live_blocks_.count(block) != 0;
  }
  uint64_t frees_of_freed_blocks() const { return frees_of_freed_blocks_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IMallocSpy) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IMallocSpy*>(this);
    return S_OK;
  }
  // The spy lives as long as the process: references are not counted.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // Answering 0 makes the allocator refuse the request before it takes any memory, so a failed
  // allocation leaves no block behind (a null from PostAlloc would leak the block it was given).
  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T bytes) override {
    if (controls_at_work) return bytes;
    return ++allocations_ == failing_.load() ? 0 : bytes;
  }
  void* STDMETHODCALLTYPE PostAlloc(void* block) override {
    if (block == nullptr) return block;
    ++live_;
    const ExclusiveHold hold(lock_);
    if (watching_) live_blocks_.insert(block);
    return block;
  }
  // Blocks allocated before the spy came are not spied and were never counted. A block freed
  // while it is kept from the heap is handed back as null, which the allocator frees as nothing.
  void* STDMETHODCALLTYPE PreFree(void* block, BOOL spied) override {
    if (block == nullptr) return block;
    if (spied) --live_;
    const ExclusiveHold hold(lock_);
    if (kept_blocks_.count(block) != 0) {
      ++frees_of_freed_blocks_;
      return nullptr;
    }
    if (live_blocks_.erase(block) == 0 || kept_bytes_ >= kept_bytes_bound) return block;
    const SIZE_T bytes = HeapSize(GetProcessHeap(), 0, block);
    kept_bytes_ += bytes != static_cast<SIZE_T>(-1) ? bytes : 0;
    kept_blocks_.insert(block);
    return nullptr;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}

  // Resizing keeps a block live, perhaps at another address. The component never resizes a
  // string, so a resize from null or to nothing, which would change the count, does not occur in
  // its tests.
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* block, SIZE_T bytes, void** request, BOOL) override {
    *request = block;
    resized_ = block;
    return bytes;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* block, BOOL) override {
    const ExclusiveHold hold(lock_);
    if (block != nullptr && live_blocks_.erase(resized_) != 0) live_blocks_.insert(block);
    return block;
  }

  void* STDMETHODCALLTYPE PreGetSize(void* block, BOOL) override { return block; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T bytes, BOOL) override { return bytes; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* block, BOOL) override { return block; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int allocated) override { return allocated; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}

 private:
  // Enough for every text that a test client frees; beyond it, blocks go back to the heap.
  static constexpr SIZE_T kept_bytes_bound = SIZE_T{512} << 20;

  std::atomic<uint32_t> allocations_{0};
  std::atomic<uint32_t> failing_{0};
  std::atomic<int64_t> live_{0};

  SRWLOCK lock_ = SRWLOCK_INIT;
  bool watching_ = false;
  std::unordered_set<const void*> live_blocks_;
  std::unordered_set<const void*> kept_blocks_;
  SIZE_T kept_bytes_ = 0;
  std::atomic<uint64_t> frees_of_freed_blocks_{0};
  void* resized_ = nullptr;  // between PreRealloc and PostRealloc, under the allocator's lock
};

AllocationSpy& spy() {
  static AllocationSpy instance;
  static const bool registered = [] {
    // A freed string would otherwise wait in the cache and come back without an allocation.
    SetOaNoCache();
    return SUCCEEDED(CoRegisterMallocSpy(&instance));
  }();
  if (!registered) {
    std::fputs("pal testing: the allocator spy could not be registered\n", stderr);
    std::abort();
  }
  return instance;
}

// Before main, so that the tests' first string is already seen and the cache never holds one.
[[maybe_unused]] const AllocationSpy& spy_from_the_start = spy();

std::string utf8_of(Bstr text) {
  const int length = static_cast<int>(text_length(text));
  if (length == 0) return {};
  std::string utf8(static_cast<size_t>(length) * 3, '\0');
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  return utf8;
}

Guid guid_of(const GUID& g) {
  return {g.Data1,
          g.Data2,
          g.Data3,
          {g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
           g.Data4[7]}};
}

thread_local ReportedFailure reported;

}  // namespace

// Where a string's block starts, from the string: found once on a string of our own.
ptrdiff_t text_block_offset() {
  static const ptrdiff_t offset = [] {
    spy().watch();
    const BSTR probe = SysAllocString(L"x");
    ptrdiff_t found = -1;
    for (ptrdiff_t o = 0; o <= 32 && found < 0; o += 4)
      if (spy().is_live(reinterpret_cast<const char*>(probe) - o)) found = o;
    SysFreeString(probe);
    if (found < 0) {
      std::fputs("pal testing: a string's block is not where the allocator spy saw it\n", stderr);
      std::abort();
    }
    return found;
  }();
  return offset;
}

void watch_heap() {
  text_block_offset();
}
bool is_live_text(Bstr text) {
  return spy().is_live(reinterpret_cast<const char*>(text) - text_block_offset());
}
uint64_t frees_of_freed_blocks() {
  return spy().frees_of_freed_blocks();
}

void fail_allocation(uint32_t n) {
  spy().fail(n);
}
uint32_t allocations_made() {
  return spy().allocations();
}
int64_t live_strings() {
  return spy().live();
}

void set_system_error(uint32_t value) {
  SetLastError(value);
}
uint32_t system_error_now() {
  return GetLastError();
}

// Taking the error object clears it from the thread, so what it said is kept until the next one.
const ReportedFailure& last_reported_failure() {
  const ControlsAtWork working;
  com::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return reported;
  GUID interface_id{};
  UniqueText source, description;
  info->GetGUID(&interface_id);
  info->GetSource(source.replace());
  info->GetDescription(description.replace());
  reported = {guid_of(interface_id), utf8_of(source.get()), utf8_of(description.get())};
  return reported;
}

}  // namespace zq::pal::testing
