// Byte-count get/set throughput of the robust table against a plain process-shared mutex doing
// the same table work, in one process and with other processes contending for the lock.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include <benchmark/benchmark.h>

#include "memora.h"
#include "memora_layout.h"

namespace {

// The key of the measured loop. Contender c uses 51 + c, so all keys differ and the processes
// compete only for the lock.
constexpr int MEASURED_KEY = 50;

// The baseline: the same table in an anonymous shared mapping under a plain (non-robust)
// process-shared mutex.
struct PlainTable {
    // A shared anonymous mapping, so forked contenders use the same table and mutex.
    memora_table* table = nullptr;

    PlainTable() {
        void* addr = mmap(nullptr, sizeof(memora_table), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        table = static_cast<memora_table*>(addr);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutex_init(&table->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        for (int i = 0; i < MEMORA_ENTRY_COUNT; ++i) {
            // Keys 1-100, as BM_RobustTable's vsc_create loop leaves them, so both scans find key
            // 50 after the same 49 entries.
            table->entries[i] = {i + 1, 0};
        }
    }
    ~PlainTable() {
        pthread_mutex_destroy(&table->mutex);
        munmap(table, sizeof(memora_table));
    }

    memora_entry* find(int key) {
        for (auto& entry : table->entries) {
            if (entry.key == key) {
                return &entry;
            }
        }
        return nullptr;
    }
    // trylock with MEMORA_BUSY matches vsc_set_bytecount, and the waiting get matches
    // vsc_get_bytecount, so both tables follow the same lock pattern.
    int set(int key, int value) {
        if (pthread_mutex_trylock(&table->mutex) != 0) {
            return MEMORA_BUSY;
        }
        memora_entry* entry = find(key);
        if (entry != nullptr) {
            entry->bytecount = value;
        }
        pthread_mutex_unlock(&table->mutex);
        return entry != nullptr ? MEMORA_OK : MEMORA_KEY_MISSING;
    }
    int get(int key, int* value) {
        pthread_mutex_lock(&table->mutex);
        memora_entry* entry = find(key);
        if (entry != nullptr) {
            *value = entry->bytecount;
        }
        pthread_mutex_unlock(&table->mutex);
        return entry != nullptr ? MEMORA_OK : MEMORA_KEY_MISSING;
    }
};

// One step of work: set a byte count (retrying while busy) and read it back.
template <typename Set, typename Get>
inline void setAndGet(int key, int value, Set set, Get get) {
    // set never waits for the lock, so a busy answer is retried after yielding the CPU.
    while (set(key, value) == MEMORA_BUSY) {
        sched_yield();
    }
    int out = 0;
    get(key, &out);
    benchmark::DoNotOptimize(out);
}

// Processes that hammer the table on their own keys until told to stop.
class Contenders {
public:
    template <typename Set, typename Get>
    Contenders(int count, Set set, Get get) {
        // The stop flag lives in shared memory so the parent's store reaches the children; after
        // fork they hold only copies of private memory.
        void* addr = mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        stop_ = new (addr) std::atomic<bool>(false);
        for (int c = 0; c < count; ++c) {
            pid_t pid = fork();
            if (pid == 0) {
                const int key = MEASURED_KEY + 1 + c;
                for (int n = 0; !stop_->load(std::memory_order_relaxed); ++n) {
                    setAndGet(key, n, set, get);
                }
                // _exit ends the child without running destructors or atexit handlers inherited
                // from the parent.
                _exit(0);
            }
            pids_.push_back(pid);
        }
    }
    ~Contenders() {
        // Set before waiting: each child checks the flag once per step and then exits.
        stop_->store(true);
        for (pid_t pid : pids_) {
            waitpid(pid, nullptr, 0);
        }
        munmap(stop_, sizeof(std::atomic<bool>));
    }

private:
    std::atomic<bool>* stop_;
    std::vector<pid_t> pids_;
};

// The object's name is fixed: wait until no memora test program of any build folder uses it.
void holdMachineWideLock() {
    // Runs once per process. The descriptor is never closed, so the exclusive flock is held until
    // exit, and taking it blocks while another process holds it.
    static const int lockFd = [] {
        int fd = open("/tmp/memora-shm-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) {
            flock(fd, LOCK_EX);
        }
        return fd;
    }();
    (void)lockFd;
}

void BM_RobustTable(benchmark::State& state) {
    const int processes = static_cast<int>(state.range(0));
    holdMachineWideLock();
    // Removing any leftover object makes init create the table anew instead of attaching.
    shm_unlink(MEMORA_OBJECT_NAME);
    if (vsc_init_cache_chowngroup(nullptr) != MEMORA_OK) {
        state.SkipWithError("cannot create the shared object");
        return;
    }
    // Fills all 100 entries, so key 50 and the contenders' keys exist.
    for (int key = 1; key <= MEMORA_ENTRY_COUNT; ++key) {
        vsc_create(key, 0);
    }
    {
        // processes - 1 children plus this thread make `processes` contenders. The block stops and
        // reaps them before the table is released.
        Contenders others(processes - 1, vsc_set_bytecount, vsc_get_bytecount);
        int n = 0;
        for (auto _ : state) {
            setAndGet(MEASURED_KEY, ++n, vsc_set_bytecount, vsc_get_bytecount);
        }
    }
    // Each iteration is one set and one get.
    state.SetItemsProcessed(state.iterations() * 2);
    vsc_release_memory();
    shm_unlink(MEMORA_OBJECT_NAME);
}

void BM_PlainMutexTable(benchmark::State& state) {
    const int processes = static_cast<int>(state.range(0));
    PlainTable plain;
    auto set = [&plain](int key, int value) { return plain.set(key, value); };
    auto get = [&plain](int key, int* value) { return plain.get(key, value); };
    {
        Contenders others(processes - 1, set, get);
        int n = 0;
        for (auto _ : state) {
            setAndGet(MEASURED_KEY, ++n, set, get);
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

// Real time, since the other processes' work slows the loop, and this thread's CPU time alone
// would not show that.
BENCHMARK(BM_PlainMutexTable)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();
BENCHMARK(BM_RobustTable)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
