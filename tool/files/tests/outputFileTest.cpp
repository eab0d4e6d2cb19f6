// SPDX-License-Identifier: MIT
// Whose link an output follows, and what a replaced output leaves beside
// it. The cases of other users' links need root (lchown); they are skipped
// otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "outputFile.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;

std::string textOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OutputFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quillon-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::ofstream(dir + "/target") << "old";
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir;
};

// A link at the path is followed when the program's user, root or the
// owner of its folder made it; the writes then go to what it names, and
// the link stays. Another user's link is refused and nothing is written.
TEST_F(OutputFile, ALinkIsFollowedOnlyWhenItIsTheUsersOwn)
{
    const bool root = geteuid() == 0;
    struct Case {
        const char* why;
        uid_t linkOwner;    // kOther: another user's link
        uid_t folderOwner;  // of the folder the link lies in
        bool followed;
    };
    const Case cases[] = {
        {"the program's user's link", geteuid(), geteuid(), true},
        {"another user's link in the program's user's folder", kOther, geteuid(), false},
        {"the folder owner's link", kOther, kOther, true},
    };
    for (const Case& c : cases) {
        if ((c.linkOwner != geteuid() || c.folderOwner != geteuid()) && !root) {
            std::printf("skipped (not root): %s\n", c.why);
            continue;
        }
        const std::string folder = dir + "/shared";
        fs::remove_all(folder);
        fs::create_directory(folder);
        std::ofstream(dir + "/target") << "old";
        const std::string link = folder + "/out.txt";
        fs::create_symlink(dir + "/target", link);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        std::string error;
        EXPECT_EQ(outputReplace(link, "new", error), c.followed) << c.why << ": " << error;
        OutputTarget target;
        EXPECT_EQ(outputCheck(link, OutputUse::stream, target, error), c.followed) << c.why;
        if (c.followed) {
            EXPECT_EQ(target.path, dir + "/target") << c.why;
            const int fd = outputOpen(target, OutputUse::appended, error);
            ASSERT_GE(fd, 0) << c.why << ": " << error;
            EXPECT_EQ(outputWrite(fd, "!", 1, 0, error), 1u) << c.why;
            EXPECT_TRUE(outputClose(fd, error));
        } else {
            EXPECT_EQ(error, "a link of another user (uid 65534), not followed") << c.why;
        }
        EXPECT_EQ(textOf(dir + "/target"), c.followed ? "new!" : "old") << c.why;
        EXPECT_TRUE(fs::is_symlink(link)) << c.why << ": the link stays";
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"shared", "target"})) << c.why << ": no temporary file left";
    }
}

// Reading a small file: only a regular one, and only up to its bound.
TEST_F(OutputFile, OnlyARegularFileOfBoundedSizeIsRead)
{
    std::string text, error;
    EXPECT_EQ(regularFileRead(dir + "/target", 3, text, error), FileRead::read);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(regularFileRead(dir + "/target", 2, text, error), FileRead::failed);
    EXPECT_EQ(error, "larger than 2 bytes");
    EXPECT_EQ(regularFileRead(dir + "/none", 2, text, error), FileRead::missing);
    EXPECT_EQ(regularFileRead("/dev/zero", 1 << 20, text, error), FileRead::failed);
    EXPECT_EQ(error, "a character device, not a regular file");
    EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace quillon::test
