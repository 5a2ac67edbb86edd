// An in-memory disk system for tests: a mount table given as mountinfo text, swap areas, disks as
// byte arrays. Unmounts are recorded, never carried out.
#pragma once

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/DiskSystem.h"

namespace testsupport {

// The sector count is data.size() / sectorSize, so sectorSize must not be zero, and 1300 bytes at
// 512 give 2 sectors.
struct FakeDisk {
    uint32_t sectorSize = 512;
    std::vector<uint8_t> data;
    // Counts down: with 2 here, two calls answer EBUSY, the third succeeds and rereads stands at
    // 3.
    int busyRereads = 0;  // RereadPartitions answers EBUSY this many times
    int rereads = 0;
};

class FakeDiskSystem : public platform::DiskSystem {
public:
    std::string mountInfo;
    bool mountsReadable = true;
    std::vector<std::string> swaps;
    std::vector<std::string> unmounted;
    std::vector<std::string> opened;
    // Open handles refer to these entries, so an entry must outlive its handles; adding other
    // disks does not move it.
    std::map<std::string, FakeDisk> disks;

    bool ReadMountTable(std::vector<platform::MountEntry>* out) override {
        if (!mountsReadable) return false;
        *out = platform::ParseMountInfo(mountInfo);
        return true;
    }
    bool ReadSwaps(std::vector<std::string>* out) override {
        *out = swaps;
        return true;
    }
    // mountInfo stays as it is, so the next ReadMountTable still lists this mount point.
    int Unmount(const std::string& mountPoint) override {
        unmounted.push_back(mountPoint);
        return 0;
    }
    // The unnamed flag is ignored: every handle can both read and write. An unknown node is not
    // added to opened.
    std::unique_ptr<platform::DiskHandle> OpenDisk(const std::string& node, bool, int* error) override {
        auto it = disks.find(node);
        if (it == disks.end()) {
            *error = ENOENT;
            return nullptr;
        }
        opened.push_back(node);
        return std::make_unique<Handle>(it->second);
    }

private:
    struct Handle : platform::DiskHandle {
        explicit Handle(FakeDisk& d) : d(d) {}
        int Geometry(uint32_t* ss, uint64_t* n) override {
            *ss = d.sectorSize;
            *n = d.data.size() / d.sectorSize;
            return 0;
        }
        int Read(uint64_t lba, uint32_t sectors, void* buf) override {
            // A transfer may end exactly at the disk's end; on 8 sectors, lba 7 with 2 sectors
            // gives EIO and copies nothing.
            if ((lba + sectors) * d.sectorSize > d.data.size()) return EIO;
            std::memcpy(buf, &d.data[lba * d.sectorSize], sectors * d.sectorSize);
            return 0;
        }
        int Write(uint64_t lba, uint32_t sectors, const void* buf) override {
            if ((lba + sectors) * d.sectorSize > d.data.size()) return EIO;
            std::memcpy(&d.data[lba * d.sectorSize], buf, sectors * d.sectorSize);
            return 0;
        }
        int RereadPartitions() override {
            // Counted before the busy check, so refused attempts count too.
            ++d.rereads;
            if (d.busyRereads > 0) {
                --d.busyRereads;
                return EBUSY;
            }
            return 0;
        }
        // A reference, so writes show in disks at once and outlast the handle.
        FakeDisk& d;
    };
};

}  // namespace testsupport
