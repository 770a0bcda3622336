// Creating, attaching and detaching the object: permissions, group, failed set-up, mappings.
#include <grp.h>

#include <cstdlib>
#include <string>

#include "memora_test_support.h"

namespace {

using memora_test::countObjectMappings;
using memora_test::objectExists;
using memora_test::RawTable;
using memora_test::SharedObjectTest;

// A group name the tests expect no system to have; the missing-group test asserts that before
// relying on it.
constexpr const char MISSING_GROUP[] = "memora-test-no-such-group";

// Restores the process umask when the test ends.
class ScopedUmask {
public:
    // umask returns the mask it replaces, so this initializer both installs the new mask and keeps
    // the old one for the destructor to restore.
    explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
    ~ScopedUmask() { umask(previous_); }

private:
    mode_t previous_;
};

// Makes sure a group exists for the test; removes it afterwards only if the test added it.
class ScopedGroup {
public:
    // groupadd runs only when the group is absent, and added_ stays false if the group already
    // existed or the command failed, so the destructor removes only a group this object added.
    explicit ScopedGroup(std::string name) : name_(std::move(name)) {
        if (getgrnam(name_.c_str()) == nullptr) {
            std::string command = "groupadd " + name_;
            added_ = std::system(command.c_str()) == 0;
        }
    }
    ~ScopedGroup() {
        if (added_) {
            std::string command = "groupdel " + name_;
            (void)std::system(command.c_str());
        }
    }
    // Looks the group up again on every call and returns (gid_t)-1 when it is absent, which the
    // video-group test checks against.
    gid_t gid() const {
        const group* entry = getgrnam(name_.c_str());
        return entry != nullptr ? entry->gr_gid : static_cast<gid_t>(-1);
    }

private:
    std::string name_;
    bool added_ = false;
};

// When the object cannot be opened, the stat stays zero-filled, so its mode, owner and group all
// read as 0.
struct stat objectStat() {
    struct stat st {};
    RawTable raw;
    if (raw.fd() >= 0) {
        fstat(raw.fd(), &st);
    }
    return st;
}

TEST_F(SharedObjectTest, NewObjectHasMode0664UnderUmask022) {
    ScopedUmask mask(022);
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    // Under umask 022, a create with mode 0664 alone would leave 0644; expecting 0664 shows the
    // mode is set explicitly after creation.
    EXPECT_EQ(objectStat().st_mode & 07777, 0664u);
}

TEST_F(SharedObjectTest, InitCacheGivesTheObjectToTheVideoGroup) {
    ScopedGroup video("video");
    ASSERT_NE(video.gid(), static_cast<gid_t>(-1));
    // Without a group argument, init is expected to give the object to the "video" group while the
    // calling user stays its owner.
    ASSERT_EQ(vsc_init_cache(), MEMORA_OK);
    struct stat st = objectStat();
    EXPECT_EQ(st.st_gid, video.gid());
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(vsc_create(5, 50), MEMORA_OK);
}

TEST_F(SharedObjectTest, MissingGroupLeavesNothingBehindAndTheNextInitStartsClean) {
    ASSERT_EQ(getgrnam(MISSING_GROUP), nullptr);
    // A failed group change must undo the whole set-up: no mapping stays, calls report no mapping,
    // and the object is unlinked.
    EXPECT_EQ(vsc_init_cache_chowngroup(MISSING_GROUP), MEMORA_GROUP_FAILED);
    EXPECT_EQ(countObjectMappings(), 0);
    EXPECT_EQ(vsc_create(1, 1), MEMORA_NO_MAPPING);
    EXPECT_FALSE(objectExists()) << "a half set-up object must not stay behind";

    ASSERT_EQ(vsc_init_cache_chowngroup("root"), MEMORA_OK);
    EXPECT_EQ(objectStat().st_gid, 0u);
    EXPECT_EQ(vsc_create(1, 100), MEMORA_OK);
    int value = 0;
    EXPECT_EQ(vsc_get_bytecount(1, &value), MEMORA_OK);
    EXPECT_EQ(value, 100);
    EXPECT_EQ(vsc_set_bytecount(1, 101), MEMORA_OK);
}

TEST_F(SharedObjectTest, ExistingObjectIsNeverRemovedByALaterInit) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    ASSERT_EQ(vsc_create(9, 90), MEMORA_OK);
    // An existing object is attached and emptied; its group is not looked at again.
    EXPECT_EQ(vsc_init_cache_chowngroup(MISSING_GROUP), MEMORA_OK);
    EXPECT_TRUE(objectExists());
    int value = 0;
    // The second init emptied the table, so key 9 is gone and creating it again succeeds instead
    // of reporting an existing key.
    EXPECT_EQ(vsc_get_bytecount(9, &value), MEMORA_KEY_MISSING);
    EXPECT_EQ(vsc_create(9, 91), MEMORA_OK);
}

TEST_F(SharedObjectTest, RepeatedInitAndOpenKeepOneMapping) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(vsc_open_cache(), MEMORA_OK);
    }
    // Two inits and three opens share one mapping; one release drops it, and a second release
    // finds nothing to release.
    EXPECT_EQ(countObjectMappings(), 1);
    EXPECT_EQ(vsc_create(1, 1), MEMORA_OK);
    EXPECT_EQ(vsc_release_memory(), MEMORA_OK);
    EXPECT_EQ(countObjectMappings(), 0);
    EXPECT_EQ(vsc_release_memory(), MEMORA_NO_MAPPING);
}

TEST_F(SharedObjectTest, FailedOpenDropsTheEarlierMapping) {
    ASSERT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_OK);
    // Unlinking the object behind the library's back makes the next open fail, and that failure
    // must also drop the earlier mapping so no call reaches the old table.
    ASSERT_EQ(shm_unlink(MEMORA_OBJECT_NAME), 0);
    EXPECT_EQ(vsc_open_cache(), MEMORA_NO_MAPPING);
    EXPECT_EQ(vsc_create(1, 1), MEMORA_NO_MAPPING);
}

// An object shorter than the table (its creator died before sizing it) is refused, not mapped
// and touched past its end.
class ShortObjectTest : public SharedObjectTest, public ::testing::WithParamInterface<off_t> {};

TEST_P(ShortObjectTest, IsRefusedByOpenAndInitAndLeftInPlace) {
    // Builds by hand an object as a creator leaves it when it dies before sizing it: created
    // exclusively, mode 0600, then truncated short.
    int fd = shm_open(MEMORA_OBJECT_NAME, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, GetParam()), 0);
    close(fd);

    EXPECT_EQ(vsc_open_cache(), MEMORA_NO_MAPPING);
    EXPECT_EQ(vsc_init_cache_chowngroup(nullptr), MEMORA_NO_MAPPING);
    EXPECT_EQ(vsc_create(1, 1), MEMORA_NO_MAPPING);
    EXPECT_EQ(countObjectMappings(), 0);
    EXPECT_TRUE(objectExists());
}

// The last size is one byte short of the full table (839 bytes on x86-64), so only a check against
// the whole MEMORA_OBJECT_SIZE refuses it.
INSTANTIATE_TEST_SUITE_P(Sizes, ShortObjectTest,
                         ::testing::Values(0, 16, static_cast<off_t>(MEMORA_OBJECT_SIZE - 1)));

}  // namespace
