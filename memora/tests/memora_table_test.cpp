// The table operations in one process: result codes, entry reuse, full table, the layout in use.
#include <vector>

#include "memora_test_support.h"

namespace {

using memora_test::RawTable;
using memora_test::SharedObjectTest;

// Pairs a name for failure messages with a call that takes no arguments and returns a result code,
// so one loop can try every operation the same way.
struct Operation {
    const char* name;
    int (*call)();
};

int callCreate() {
    return vsc_create(1, 1);
}
int callDelete() {
    return vsc_delete(1);
}
int callSet() {
    return vsc_set_bytecount(1, 1);
}
int callGet() {
    int value = 0;
    return vsc_get_bytecount(1, &value);
}
int callRelease() {
    return vsc_release_memory();
}

// Release is in the list too: with nothing mapped it answers MEMORA_NO_MAPPING rather than
// MEMORA_OK, both before any open and after a release.
const Operation OPERATIONS[] = {
    {"create", callCreate}, {"delete", callDelete},   {"set", callSet},
    {"get", callGet},       {"release", callRelease},
};

// The fixture's SetUp releases and unlinks, so the first loop runs with no object and no mapping;
// the second loop shows that release drops this process's mapping while the object stays.
TEST_F(SharedObjectTest, EveryOperationAnswersNoMappingBeforeOpenAndAfterRelease) {
    for (const Operation& op : OPERATIONS) {
        EXPECT_EQ(op.call(), MEMORA_NO_MAPPING) << op.name << " before any open";
    }
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    ASSERT_EQ(vsc_create(1, 10), MEMORA_OK);
    ASSERT_EQ(vsc_release_memory(), MEMORA_OK);
    for (const Operation& op : OPERATIONS) {
        EXPECT_EQ(op.call(), MEMORA_NO_MAPPING) << op.name << " after release";
    }
    // The object itself outlives the mapping.
    ASSERT_EQ(vsc_open_cache(), MEMORA_OK);
    // vsc_open_cache maps the object that init created, so the byte count 10 written before the
    // release is read back.
    int value = 0;
    EXPECT_EQ(vsc_get_bytecount(1, &value), MEMORA_OK);
    EXPECT_EQ(value, 10);
}

// SetUp has unlinked the object, so open has nothing to map and create still finds no table.
TEST_F(SharedObjectTest, OpenWithoutObjectAnswersNoMapping) {
    EXPECT_EQ(vsc_open_cache(), MEMORA_NO_MAPPING);
    EXPECT_EQ(vsc_create(1, 1), MEMORA_NO_MAPPING);
}

TEST_F(SharedObjectTest, CreateGetSetDelete) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    int value = -1;
    // On a fresh table every keyed call for an absent key answers MEMORA_KEY_MISSING, set and
    // delete included.
    EXPECT_EQ(vsc_get_bytecount(42, &value), MEMORA_KEY_MISSING);
    EXPECT_EQ(vsc_set_bytecount(42, 5), MEMORA_KEY_MISSING);
    EXPECT_EQ(vsc_delete(42), MEMORA_KEY_MISSING);

    EXPECT_EQ(vsc_create(42, 1000), MEMORA_OK);
    EXPECT_EQ(vsc_get_bytecount(42, &value), MEMORA_OK);
    EXPECT_EQ(value, 1000);

    // A second create of the key is refused and keeps the byte count.
    EXPECT_EQ(vsc_create(42, 7), MEMORA_KEY_EXISTS);
    EXPECT_EQ(vsc_get_bytecount(42, &value), MEMORA_OK);
    EXPECT_EQ(value, 1000);

    // Set stores the value as given, so a negative byte count such as -3 is kept.
    EXPECT_EQ(vsc_set_bytecount(42, -3), MEMORA_OK);
    EXPECT_EQ(vsc_get_bytecount(42, &value), MEMORA_OK);
    EXPECT_EQ(value, -3);

    EXPECT_EQ(vsc_delete(42), MEMORA_OK);
    EXPECT_EQ(vsc_get_bytecount(42, &value), MEMORA_KEY_MISSING);
    EXPECT_EQ(vsc_delete(42), MEMORA_KEY_MISSING);
}

// Keys 1 to MEMORA_ENTRY_COUNT are created in order, each holding ten times its key; for example,
// key 37 holds 370.
TEST_F(SharedObjectTest, HundredKeysFitThe101stIsRefusedAndAFreedEntryIsReused) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    for (int key = 1; key <= MEMORA_ENTRY_COUNT; ++key) {
        ASSERT_EQ(vsc_create(key, key * 10), MEMORA_OK) << "key " << key;
    }
    // Every lock and unlock above ran with the entries in place; none of them may have been
    // overwritten by the mutex, nor the mutex by them.
    for (int key = 1; key <= MEMORA_ENTRY_COUNT; ++key) {
        int value = 0;
        ASSERT_EQ(vsc_get_bytecount(key, &value), MEMORA_OK) << "key " << key;
        EXPECT_EQ(value, key * 10) << "key " << key;
    }
    // With every entry taken, a new key is refused with MEMORA_TABLE_FULL and no existing entry is
    // replaced.
    EXPECT_EQ(vsc_create(101, 1), MEMORA_TABLE_FULL);

    // Deleting key 37 frees one entry, so key 101 must take it and key 102 finds the table full
    // again.
    ASSERT_EQ(vsc_delete(37), MEMORA_OK);
    EXPECT_EQ(vsc_create(101, 1010), MEMORA_OK);
    EXPECT_EQ(vsc_create(102, 1), MEMORA_TABLE_FULL);

    // RawTable maps the object without the library, so the test can see which entry was reused.
    RawTable raw;
    ASSERT_NE(raw.get(), nullptr);
    EXPECT_EQ(raw.get()->entries[36].key, 101) << "the freed entry is the one reused";
    EXPECT_EQ(raw.get()->entries[36].bytecount, 1010);
}

// On an empty table create(0) answers MEMORA_KEY_EXISTS, so key 0 matches a free entry; once keys
// 1 to MEMORA_ENTRY_COUNT fill every entry, none matches and the answer becomes MEMORA_TABLE_FULL.
TEST_F(SharedObjectTest, KeyZeroMatchesAFreeEntry) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    EXPECT_EQ(vsc_create(0, 5), MEMORA_KEY_EXISTS);
    for (int key = 1; key <= MEMORA_ENTRY_COUNT; ++key) {
        ASSERT_EQ(vsc_create(key, 0), MEMORA_OK);
    }
    EXPECT_EQ(vsc_create(0, 5), MEMORA_TABLE_FULL);
}

TEST_F(SharedObjectTest, EntriesSitRightAfterTheMutexInAnObjectOfTheTablesSize) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    ASSERT_EQ(vsc_create(7, 99), MEMORA_OK);
    ASSERT_EQ(vsc_create(8, 98), MEMORA_OK);

    RawTable raw;
    ASSERT_NE(raw.get(), nullptr);
    struct stat st {};
    ASSERT_EQ(fstat(raw.fd(), &st), 0);
    // The object's size is exactly the mutex plus 800 bytes of entries, with nothing else in it.
    EXPECT_EQ(static_cast<size_t>(st.st_size), sizeof(pthread_mutex_t) + 800);

    // Copying from raw byte offsets, rather than reading struct fields, checks that the first
    // entry starts at sizeof(pthread_mutex_t) and the second follows with no gap.
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.get());
    memora_entry first{};
    memora_entry second{};
    std::memcpy(&first, bytes + sizeof(pthread_mutex_t), sizeof first);
    std::memcpy(&second, bytes + sizeof(pthread_mutex_t) + sizeof first, sizeof second);
    EXPECT_EQ(first.key, 7);
    EXPECT_EQ(first.bytecount, 99);
    EXPECT_EQ(second.key, 8);
    EXPECT_EQ(second.bytecount, 98);
}

TEST_F(SharedObjectTest, SecondInitEmptiesTheTableAndKeepsTheMutexUsable) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    ASSERT_EQ(vsc_create(1, 11), MEMORA_OK);
    ASSERT_EQ(vsc_create(2, 22), MEMORA_OK);

    // Re-init of the existing object answers MEMORA_OK and removes keys 1 and 2; the create and
    // get that follow must take the mutex again, which shows it still works.
    EXPECT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    int value = 0;
    EXPECT_EQ(vsc_get_bytecount(1, &value), MEMORA_KEY_MISSING);
    EXPECT_EQ(vsc_get_bytecount(2, &value), MEMORA_KEY_MISSING);
    EXPECT_EQ(vsc_create(2, 23), MEMORA_OK);
    EXPECT_EQ(vsc_get_bytecount(2, &value), MEMORA_OK);
    EXPECT_EQ(value, 23);
}

// A null output pointer is accepted: get reports presence as MEMORA_OK or MEMORA_KEY_MISSING and
// writes no value.
TEST_F(SharedObjectTest, GetWithoutOutputPointerOnlyReportsPresence) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    ASSERT_EQ(vsc_create(3, 33), MEMORA_OK);
    EXPECT_EQ(vsc_get_bytecount(3, nullptr), MEMORA_OK);
    EXPECT_EQ(vsc_get_bytecount(4, nullptr), MEMORA_KEY_MISSING);
}

}  // namespace
