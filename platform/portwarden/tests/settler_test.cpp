// libsettler: the whole contents replaced or, on failure, the old file left exactly as it was and
// no temporary file left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settler.h"
#include "settler_test_fault.h"

namespace {

// Each test works in a fresh folder under /tmp, created by mkdtemp.
class SettlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/settler-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        path_ = dir_ + "/file.conf";
    }
    void TearDown() override {
        // Removes only the plain entries of the folder; rmdir then fails silently if anything else
        // is left.
        for (const auto& name : names())
            unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        DIR* dir = opendir(dir_.c_str());
        // A folder that cannot be opened gives an empty list.
        while (dirent* entry = dir ? readdir(dir) : nullptr) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                found.push_back(name);
        }
        if (dir)
            closedir(dir);
        return found;
    }
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // An empty file still reads as "", because copying no bytes marks text, not in; only an
        // unopenable file gives "<missing>".
        return in ? text.str() : "<missing>";
    }
    // Truncates, so the file holds exactly text.
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

    std::string dir_, path_;
};

TEST_F(SettlerTest, ReplacesTheWholeContents) {
    struct Case {
        std::string contents;
        gssize length;  // -1: up to the zero
        std::string expected;
    };
    // All cases write the same file in turn, so leftover bytes would show: "short" after
    // "Enabled=yes\n" must not read "shortd=yes\n".
    const Case cases[] = {
        {"Enabled=yes\n", -1, "Enabled=yes\n"},
        {"short", -1, "short"},
        {std::string("a\0b", 3), 3, std::string("a\0b", 3)},
        {"cut here", 3, "cut"},
        {"", 0, ""},
    };
    // Longer than every case, so each replacement must shorten the file.
    write("a much longer old text that must not survive\n");
    for (const auto& c : cases) {
        g_autoptr(GError) error = nullptr;
        ASSERT_TRUE(
            settler_set_file_contents_with_sync(path_.c_str(), c.contents.data(), c.length, &error))
            << error->message;
        EXPECT_EQ(read(), c.expected);
        // Exactly one entry means no temporary file is left beside the target.
        EXPECT_EQ(names(), std::vector<std::string>{"file.conf"});
    }
}

TEST_F(SettlerTest, MissingFolderFailsThroughTheError) {
    // The folder "absent" does not exist, so creating the temporary file fails with ENOENT, and
    // the message names the target path.
    std::string path = dir_ + "/absent/file.conf";
    g_autoptr(GError) error = nullptr;
    EXPECT_FALSE(settler_set_file_contents_with_sync(path.c_str(), "x", -1, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) << error->message;
    EXPECT_NE(std::string(error->message).find(path), std::string::npos) << error->message;
}

TEST_F(SettlerTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
    write("old\n");
    g_autoptr(GError) error = nullptr;
    gboolean written;
    {
        // The size limit and the ignored SIGXFSZ last only for this block and are restored before
        // the file is read.
        settler_test::WritesRefused refused;
        // FALSE when setrlimit refused the limit; the test then stops instead of passing for the
        // wrong reason.
        ASSERT_TRUE(refused.active());
        written = settler_set_file_contents_with_sync(path_.c_str(), "new\n", -1, &error);
    }
    EXPECT_FALSE(written);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, G_FILE_ERROR);
    // The empty temporary file can still be created, so the failure comes from the write step.
    EXPECT_NE(std::string(error->message).find("Failed to write"), std::string::npos)
        << error->message;
    EXPECT_EQ(read(), "old\n");
    // The target is unchanged and the temporary file has been removed.
    EXPECT_EQ(names(), std::vector<std::string>{"file.conf"});
}

}  // namespace
