// Disk and volume utilities over the fixture sysfs tree and an in-memory disk system: no test
// here opens, unmounts or writes anything of this machine.
#include "KQLib/transport/KQUtil.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FakeDiskSystem.h"
#include "TestSupport.h"
#include "platform/DeviceTree.h"
#include "platform/DiskSystem.h"
#include "platform/Paths.h"

namespace {

using testsupport::FakeDisk;
using testsupport::FakeDiskSystem;

// The fixture machine: root and the EFI volume on the SATA disk sda, the operator's stick sdb1,
// two mounts of the whole disk sdc, and a network share.
constexpr const char* kMounts =
    "22 1 0:21 / /sys rw,nosuid - sysfs sysfs rw\n"
    "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "28 27 8:1 / /boot/efi rw,relatime shared:2 - vfat /dev/sda1 rw\n"
    "40 27 8:17 / /media/op/USB\\040DISK rw,relatime - vfat /dev/sdb1 rw\n"
    "41 27 8:32 / /mnt/e rw - ext4 /dev/sdc rw\n"
    "42 27 8:32 / /mnt/f rw - ext4 /dev/sdc rw\n"
    "43 27 0:50 / /mnt/share rw - nfs4 server:/share rw\n"
    "44 27 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n";

// With 512-byte sectors this is 1 MiB, so the last sector, where the backup GPT header belongs, is
// 2047.
constexpr uint64_t kSectors = 2048;

// Stores the low bytes of v least significant first, as GPT fields need: PutLe(tmp, 80, 128, 4)
// leaves 80 00 00 00 (hex) at offset 80. The range at to at + bytes must lie inside b, because
// nothing here checks it.
void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A 1 MiB disk with boot code, a protective MBR and both GPT headers with their entries.
FakeDisk GptDisk() {
    FakeDisk d;
    d.data.assign(kSectors * 512, 0);
    // Non-zero boot code fills bytes 0-445, right up to the partition entries, so a wipe that
    // starts one byte too early shows.
    std::memset(d.data.data(), 0xEB, 446);  // boot code stays
    // Offset 4 of the first MBR entry is its type; 0xEE marks the protective entry of a GPT disk.
    d.data[446 + 4] = 0xEE;
    d.data[510] = 0x55;
    d.data[511] = 0xAA;
    // Writes one header at sector at, pointing to the other header and to its own entry array. It
    // keeps a raw pointer into d.data, so the vector must not be resized while it runs.
    auto header = [&](uint64_t at, uint64_t alternate, uint64_t entries) {
        uint8_t* h = &d.data[at * 512];
        std::memcpy(h, "EFI PART", 8);
        // The scratch sector lets the fields be set at their offsets in the GPT header. Copying
        // from byte 32 on keeps the signature just written and leaves bytes 8-31, checksums
        // included, at zero.
        std::vector<uint8_t> tmp(512, 0);
        PutLe(tmp, 32, alternate, 8);
        PutLe(tmp, 72, entries, 8);
        // 128 entries of 128 bytes are 16384 bytes, or 32 sectors, which is the size of the fill
        // below.
        PutLe(tmp, 80, 128, 4);
        PutLe(tmp, 84, 128, 4);
        std::memcpy(h + 32, &tmp[32], 512 - 32);
        // The entries get a non-zero pattern, so that clearing them can be told from never having
        // written them.
        std::memset(&d.data[entries * 512], 0x5A, 32 * 512);
    };
    // The primary header is in sector 1 with entries in 2-33; the backup has its entries in
    // 2015-2046 and its header in 2047.
    header(1, kSectors - 1, 2);
    header(kSectors - 1, 1, kSectors - 33);
    return d;
}

// Looks at sectors lba up to but not including lba + sectors and stops at the first non-zero byte.
// The range must lie within the disk's data.
bool AllZero(const FakeDisk& d, uint64_t lba, uint64_t sectors) {
    for (size_t i = lba * 512; i < (lba + sectors) * 512; ++i)
        if (d.data[i]) return false;
    return true;
}

// Puts the fixture tree and the in-memory disks in place of the machine's own for each test.
// GoogleTest builds a new fixture object per test, so changes to disks_ do not carry over from one
// test to the next.
class KQUtilTest : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        platform::SetDeviceTree(&tree_);
        platform::SetDiskSystem(&disks_);
        disks_.mountInfo = kMounts;
    }
    void TearDown() override {
        // The platform was given pointers to members of this fixture; they are taken back here,
        // before those members are destroyed.
        platform::SetDeviceTree(nullptr);
        platform::SetDiskSystem(nullptr);
        SettingsTest::TearDown();
    }
    platform::LinuxDeviceTree tree_{std::filesystem::path(FENMORA_TEST_DATA) / "sysfs" / "station-a"};
    FakeDiskSystem disks_;
};

// In the fixture tree sg0 to sg3 are the generic nodes of sda to sdd, so a drive's sg path and its
// block path must give the same volumes.
TEST_F(KQUtilTest, VolumesOfADriveStandForItsLetters) {
    struct Case {
        const char* path;
        const char* first;  // "" for none
        std::vector<std::string> all;
    };
    // The full lists follow the order of the mount table, and the \040 in the stick's mount point
    // comes back as a space.
    const Case cases[] = {
        {"/dev/sg2", "/mnt/e", {"/mnt/e", "/mnt/f"}},
        {"/dev/sdc", "/mnt/e", {"/mnt/e", "/mnt/f"}},
        {"/dev/sg1", "/media/op/USB DISK", {"/media/op/USB DISK"}},
        // The root volume is never the first letter, but the full list shows it, so that the
        // device scan can drop the port.
        {"/dev/sg0", "/boot/efi", {"/", "/boot/efi"}},
        {"/dev/sg3", "", {}},
        {"/dev/sdz", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The preset text and the -7 below show that a drive without volumes leaves the outputs as
        // they were, so callers have to look at the return value first.
        std::string first = "unchanged";
        EXPECT_EQ(KQ_GetDiskLetter(c.path, &first), *c.first ? 1 : 0);
        EXPECT_EQ(first, *c.first ? c.first : "unchanged");
        std::vector<std::string> all;
        int count = -7;
        EXPECT_EQ(KQ_GetDiskLetter_New(c.path, &all, &count), c.all.empty() ? 0 : 1);
        EXPECT_EQ(all, c.all);
        EXPECT_EQ(count, c.all.empty() ? -7 : static_cast<int>(c.all.size()));
    }
}

TEST_F(KQUtilTest, AtMostTwentyVolumesAreListed) {
    // Device number 8:48 is sdd, which has no mounts in kMounts, so these 25 lines are all that
    // count for sg3.
    for (int i = 0; i < 25; ++i)
        disks_.mountInfo +=
            std::to_string(100 + i) + " 27 8:48 / /mnt/v" + std::to_string(i) + " rw - ext4 /dev/sdd rw\n";
    std::vector<std::string> all;
    int count = 0;
    testsupport::LogCapture log;
    EXPECT_EQ(KQ_GetDiskLetter_New("/dev/sg3", &all, &count), 1);
    EXPECT_EQ(count, kMaxDiskLetters);
    // The list is cut at its end: v0 to v19 stay in table order and v20 to v24 are dropped.
    EXPECT_EQ(all.back(), "/mnt/v19");
    EXPECT_TRUE(log.contains("######### - DiskCount is 20\n"));
}

// Opening a volume and being allowed to unmount it are separate decisions: /boot/efi opens as
// valid, yet its dismount is refused with EPERM. A volume that did not open gives EBADF.
TEST_F(KQUtilTest, OpenAndDismountVolumes) {
    struct Case {
        const char* letter;
        bool valid;
        bool readOnly;
        int dismounted;
        int error;
    };
    const Case cases[] = {
        {"/mnt/e", true, false, 1, 0},
        {"/media/cd", true, true, 0, EPERM},  // not on a disk this tree knows: left alone
        {"/mnt/share", false, false, 0, EBADF},
        {"/nowhere", false, false, 0, EBADF},
        {"/boot/efi", true, false, 0, EPERM},  // on the system disk
        {"/", true, false, 0, EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        const KQVolume v = OpenVolume(c.letter);
        EXPECT_EQ(v.valid, c.valid);
        EXPECT_EQ(v.readOnly, c.readOnly);
        // Cleared first, so that an error left by OpenVolume or an earlier case cannot pass for
        // the one expected here. The value is compared only when the dismount fails.
        errno = 0;
        EXPECT_EQ(DismountVolume(v), c.dismounted);
        if (!c.dismounted) {
            EXPECT_EQ(errno, c.error);
        }
    }
    // The fake records each unmount over the whole loop, so this also proves that the refused
    // cases did not reach the disk system.
    EXPECT_EQ(disks_.unmounted, std::vector<std::string>{"/mnt/e"});
}

// Each case changes one thing against the fixture machine and asks about one drive. sg3 (sdd) has
// no mounts of its own, which makes it the neutral drive for most of them.
TEST_F(KQUtilTest, SystemDisksAreToldApart) {
    struct Case {
        const char* name;
        const char* extraMounts;
        std::vector<std::string> swaps;
        const char* programFolder;  // "" for the test's own folder (on "/")
        bool mountsReadable;
        const char* path;
        bool system;
    };
    // Doubt counts as a system disk: an unreadable mount table and an unknown path both give true.
    // A swap file on the root volume must not mark sdd, while swap on /dev/sdd itself does.
    const Case cases[] = {
        {"root disk", "", {}, "", true, "/dev/sg0", true},
        {"root disk by partition", "", {}, "", true, "/dev/sda1", true},
        {"operator's stick", "", {}, "", true, "/dev/sg1", false},
        {"production drive", "", {}, "", true, "/dev/sg3", false},
        {"swap partition", "", {"/dev/sdd"}, "", true, "/dev/sg3", true},
        {"swap file on the root volume", "", {"/swapfile"}, "", true, "/dev/sg3", false},
        {"a system volume", "50 27 8:48 / /var/log rw - ext4 /dev/sdd rw\n", {}, "", true, "/dev/sg3", true},
        {"the program's folder", "", {}, "/mnt/e/station", true, "/dev/sg2", true},
        {"mount table unreadable", "", {}, "", false, "/dev/sg3", true},
        {"unknown path", "", {}, "", true, "/dev/sdz", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All inputs are set anew in each round, since the cases share one fixture and would
        // otherwise inherit the mounts or swaps of the case before.
        disks_.mountInfo = std::string(kMounts) + c.extraMounts;
        disks_.swaps = c.swaps;
        disks_.mountsReadable = c.mountsReadable;
        // /mnt/e/station need not exist: it lies below the mount point /mnt/e, and that leads to
        // sdc, the disk of sg2.
        platform::SetProgramFolder(*c.programFolder ? std::filesystem::path(c.programFolder) : dir_->path());
        EXPECT_EQ(KQ_IsSystemDisk(c.path), c.system);
    }
}

TEST_F(KQUtilTest, RootOnADeviceMapperOrAUsbDiskProtectsTheDisksUnderIt) {
    struct Case {
        const char* root;
        const char* path;
    };
    const Case cases[] = {
        {"253:0", "/dev/sg0"},  // dm-0 on sda2
        {"8:17", "/dev/sg1"},   // booted from the stick
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        // The whole table becomes a single root line with the source /dev/root, so the disk has to
        // be found from the device number: 8:17 is sdb1 and leads to sg1.
        disks_.mountInfo = std::string("27 1 ") + c.root + " / / rw - ext4 /dev/root rw\n";
        EXPECT_TRUE(KQ_IsSystemDisk(c.path));
        // The counter-check: sdc has no part in the root volume, so protecting every disk would
        // fail here.
        EXPECT_FALSE(KQ_IsSystemDisk("/dev/sg2"));
    }
}

// A disk that a RAID or LVM device holds is the system's, mounted or not.
TEST_F(KQUtilTest, ADiskHeldByAnotherBlockDeviceIsASystemDisk) {
    namespace fs = std::filesystem;
    // The test adds a directory to the tree, so it works on a copy and leaves the shared fixture
    // data unchanged.
    const fs::path sys = dir_->path() / "sys";
    fs::copy(fs::path(FENMORA_TEST_DATA) / "sysfs" / "station-a", sys,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    platform::LinuxDeviceTree tree(sys);
    platform::SetDeviceTree(&tree);
    // Checked before the holder exists, so that the change to true can only come from the md0
    // entry.
    EXPECT_FALSE(KQ_IsSystemDisk("/dev/sg3"));
    fs::create_directories(sys / "class" / "block" / "sdd" / "holders" / "md0");
    EXPECT_TRUE(KQ_IsSystemDisk("/dev/sg3"));
    EXPECT_FALSE(KQ_IsSystemDisk("/dev/sg2"));
    // The local tree ends with this test, so the fixture's tree has to be back in place first. The
    // checks above are EXPECTs, which do not leave the test early and skip this line.
    platform::SetDeviceTree(&tree_);
}

TEST_F(KQUtilTest, DeletePartitionClearsTheLayoutAndKeepsTheBootCode) {
    // The fake's disks are keyed by block node; the calls below pass the sg node and must find
    // their way to /dev/sdc.
    disks_.disks["/dev/sdc"] = GptDisk();
    EXPECT_EQ(KQ_GetPartitionStyle("/dev/sg2"), kPartitionStyleGpt);
    EXPECT_TRUE(KQ_Delete_Partition("/dev/sg2"));
    const FakeDisk& d = disks_.disks["/dev/sdc"];
    EXPECT_EQ(d.data[0], 0xEB);
    EXPECT_EQ(d.data[445], 0xEB);
    // One header sector and 32 entry sectors make 33, here sectors 1-33; the backup set is sectors
    // 2015-2047.
    EXPECT_TRUE(AllZero(d, 1, 33));              // primary header and entries
    EXPECT_TRUE(AllZero(d, kSectors - 33, 33));  // backup entries and header
    // Bytes 446-511 hold the four MBR partition entries and the 55 AA signature. Both must go, or
    // the disk would still look partitioned.
    for (size_t i = 446; i < 512; ++i) EXPECT_EQ(d.data[i], 0) << i;
    EXPECT_EQ(d.rereads, 1);
    EXPECT_EQ(KQ_GetPartitionStyle("/dev/sg2"), kPartitionStyleNone);
}

TEST_F(KQUtilTest, DeletePartitionNeverTouchesASystemDisk) {
    disks_.disks["/dev/sda"] = GptDisk();
    // A copy, not a reference: it has to stay as it was if the disk's data changed.
    const auto before = disks_.disks["/dev/sda"].data;
    testsupport::LogCapture log;
    EXPECT_FALSE(KQ_Delete_Partition("/dev/sg0"));
    // A partition path is traced to its whole disk, which is why the log line names /dev/sda.
    EXPECT_FALSE(KQ_Delete_Partition("/dev/sda2"));
    EXPECT_EQ(disks_.disks["/dev/sda"].data, before);
    // The refusal comes before the device is opened at all, not merely before the first write.
    EXPECT_TRUE(disks_.opened.empty());
    EXPECT_TRUE(log.contains("KQ_Delete_Partition: /dev/sda is a system disk, left as it is\n"));
}

// Each failed reread of the partition table is followed by a wait, except the last. With three
// tries, a disk that stays busy costs two waits and three rereads; one that is busy once costs one
// wait and two rereads.
TEST_F(KQUtilTest, DeletePartitionRetriesABoundedNumberOfTimes) {
    struct Case {
        const char* name;
        int busy;
        bool result;
        uint64_t waitedMs;
        int rereads;
    };
    const Case cases[] = {
        {"busy once", 1, true, kDeletePartitionRetryMs, 2},
        {"busy for ever", 1000, false, kDeletePartitionRetryMs * (kDeletePartitionTries - 1),
         kDeletePartitionTries},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh disk for each case, because the case before has cleared the layout and used up
        // rereads.
        disks_.disks["/dev/sdc"] = GptDisk();
        disks_.disks["/dev/sdc"].busyRereads = c.busy;
        testsupport::LogCapture log;
        const uint64_t t0 = clock_.NowMs();
        EXPECT_EQ(KQ_Delete_Partition("/dev/sg2"), c.result);
        EXPECT_EQ(clock_.NowMs() - t0, c.waitedMs);
        EXPECT_EQ(disks_.disks["/dev/sdc"].rereads, c.rereads);
        // 16 is EBUSY on Linux; the 2 in the last check is ENOENT.
        EXPECT_TRUE(log.contains("IOCTL_DISK_UPDATE_PROPERTIES Error: 16\n"));
        EXPECT_EQ(log.contains("KQ_Delete_Partition: /dev/sdc failed 3 times\n"), !c.result);
    }
    testsupport::LogCapture log;
    EXPECT_FALSE(KQ_Delete_Partition("/dev/sg3"));  // no such disk in the disk system
    EXPECT_TRUE(log.contains("CreateFile Error: 2\n"));
}

TEST_F(KQUtilTest, PartitionStyles) {
    FakeDisk mbr;
    mbr.data.assign(64 * 512, 0);
    mbr.data[510] = 0x55;
    mbr.data[511] = 0xAA;
    FakeDisk blank;
    blank.data.assign(64 * 512, 0);
    // One sector is too short for the style check, which has to read further than the MBR to look
    // for a GPT header.
    FakeDisk tiny;
    tiny.data.assign(512, 0);
    struct Case {
        const char* name;
        FakeDisk* disk;  // nullptr: cannot be opened
        int style;
        const char* log;
    };
    // This disk carries the 55 AA signature as well, so its case also shows that GPT takes
    // precedence over MBR.
    FakeDisk gpt = GptDisk();
    const Case cases[] = {
        {"MBR", &mbr, kPartitionStyleMbr, ""},
        {"GPT", &gpt, kPartitionStyleGpt, ""},
        {"no layout", &blank, kPartitionStyleNone, ""},
        {"unreadable", &tiny, kPartitionStyleNone, "DeviceIoControl returned false\n"},
        {"cannot be opened", nullptr, kPartitionStyleNone, "Invalid Drive\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied each round, so that the nullptr case really finds no disk to open.
        disks_.disks.clear();
        if (c.disk) disks_.disks["/dev/sdd"] = *c.disk;
        testsupport::LogCapture log;
        EXPECT_EQ(KQ_GetPartitionStyle("/dev/sg3"), c.style);
        if (*c.log) {
            EXPECT_TRUE(log.contains(c.log));
        }
    }
}

// The result tells only equal (0) from different (1), not which side is greater: {5, 1} against
// {6, 2} gives 1 as well.
TEST(KQStringCompare, LogsTheFirstDifferenceAsSignedBytes) {
    struct Case {
        std::vector<uint8_t> a, b;
        u32 length;
        int result;
        const char* log;
    };
    // Bytes are sign-extended for the log, so 0x80 prints as 0xFFFFFF80 while 0x7F would print as
    // 0x7F. Length 0 compares nothing and counts as equal.
    const Case cases[] = {
        {{1, 2, 3}, {1, 2, 3}, 3, 0, ""},
        {{1, 2, 3}, {9, 9, 9}, 0, 0, ""},
        {{1, 2, 3, 0x80}, {1, 2, 3, 0x7F}, 4, 1, "######### - src[3] is 0xFFFFFF80"},
        {{1, 0xFF}, {1, 0x01}, 2, 1, "######### - dst[1] is 0x1"},
        {{5, 1}, {6, 2}, 2, 1, "######### - src[0] is 0x5"},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        EXPECT_EQ(KQ_StringCompare(c.a.data(), c.b.data(), c.length), c.result);
        if (*c.log)
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        else
            EXPECT_EQ(log.text(), "");
    }
}

TEST(MountTable, ParsesMountInfoAndSwaps) {
    // The optional fields before the lone dash vary in number, two in the first line and none in
    // the last, so the type and source must be found from the dash. Octal \134 is a backslash.
    const auto m = platform::ParseMountInfo(
        "40 27 8:17 / /media/op/USB\\040DISK rw,relatime shared:5 master:1 - vfat /dev/sdb1 rw\n"
        "broken line\n"
        "41 27 8:32 / /mnt/a\\134b rw - ext4 /dev/sdc rw\n");
    // An ASSERT, because the checks below index both entries; the broken line is skipped without
    // ending the parse.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].major, 8u);
    EXPECT_EQ(m[0].minor, 17u);
    EXPECT_EQ(m[0].mountPoint, "/media/op/USB DISK");
    EXPECT_EQ(m[0].fsType, "vfat");
    EXPECT_EQ(m[0].source, "/dev/sdb1");
    EXPECT_EQ(m[1].mountPoint, "/mnt/a\\b");
    EXPECT_EQ(platform::ParseSwaps("Filename\tType\tSize\tUsed\tPriority\n/dev/sda3  partition 1 0 "
                                   "-2\n/swap\\040file file 1 0 -3\n"),
              (std::vector<std::string>{"/dev/sda3", "/swap file"}));

    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "mountinfo", kMounts);
    platform::LinuxDiskSystem linuxDisks((dir / "mountinfo").string(), (dir / "none").string());
    std::vector<platform::MountEntry> read;
    ASSERT_TRUE(linuxDisks.ReadMountTable(&read));
    EXPECT_EQ(read.size(), 8u);
    // Preset with an entry to show that a failed read empties the list rather than leaving old
    // swaps in it.
    std::vector<std::string> swaps{"x"};
    EXPECT_FALSE(linuxDisks.ReadSwaps(&swaps));
    EXPECT_TRUE(swaps.empty());
}

}  // namespace
