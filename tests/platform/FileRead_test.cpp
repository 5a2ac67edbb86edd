// Files read from a station's folders: a regular file of at most the size its kind has is read
// whole; any other (a sparse file of a terabyte, a FIFO with no writer, a folder, a missing file)
// is refused at once with a reason that names it, before anything is allocated or waited for.
#include "platform/FileRead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(FileRead, ARegularFileIsReadAndEveryOtherKindIsRefusedWithItsName) {
    testsupport::TempDir dir;
    const fs::path page = dir.path() / "CB_Page00.bin", huge = dir.path() / "CB_Index_P1.bin",
                   fifo = dir.path() / "CB_Page01.bin", folder = dir.path() / "CB_Page02.bin",
                   missing = dir.path() / "CB_Page03.bin";
    testsupport::WriteFile(page, std::string(16384, 'x'));
    { std::ofstream(huge, std::ios::binary); }
    fs::resize_file(huge, std::uintmax_t{1} << 40);  // sparse: no disk space taken
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    const struct {
        const char* name;
        fs::path file;
        const char* why;  // nullptr: read
    } cases[] = {
        {"a page file of one page", page, nullptr},
        {"a terabyte where a page was expected", huge, "is 1099511627776 bytes, more than the 16384"},
        {"a FIFO with no writer", fifo, "is not a regular file"},
        {"a folder", folder, "is not a regular file"},
        {"a missing file", missing, "cannot be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const std::optional<std::vector<unsigned char>> bytes = platform::ReadBoundedFile(c.file, 16384, why);
        ASSERT_EQ(bytes.has_value(), c.why == nullptr) << why;
        if (!c.why) {
            EXPECT_EQ(bytes->size(), 16384u);
            continue;
        }
        EXPECT_EQ(why.rfind(c.file.string() + " ", 0), 0u) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    std::string why;
    EXPECT_FALSE(platform::ReadBoundedText(page, 16383, why)) << "one byte past the limit";
    EXPECT_EQ(platform::ReadBoundedText(page, 16384, why)->size(), 16384u);
}

}  // namespace
