/*
 * Lists HID devices and sends reports to them through hidapi, behind an interface whose
 * implementation can be swapped at run time. Callers reach the current one through hidDevices(). A
 * listing yields paths, and a write opens such a path afresh, so no device handle stays open
 * between calls.
 */
#include "platform/HidDevices.h"

#include <hidapi/hidapi.h>

#include <atomic>

namespace platform {

namespace {

// A wide string from the library as UTF-8 (the library gives UTF-32 on Linux).
std::string Utf8(const wchar_t* w) {
    std::string out;
    if (!w) return out;
    for (; *w; ++w) {
        const auto c = static_cast<uint32_t>(*w);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9, for example, becomes C3 A9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29. Values
            // from 0x110000 up match no branch and are dropped.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

class HidApiDevices : public HidDevices {
public:
    std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override {
        std::vector<HidDeviceInfo> out;
        if (!Init()) return out;
        hid_device_info* list = hid_enumerate(vendorId, productId);
        for (const hid_device_info* d = list; d; d = d->next) {
            HidDeviceInfo info;
            info.path = d->path ? d->path : "";
            info.vendorId = d->vendor_id;
            info.productId = d->product_id;
            info.manufacturer = Utf8(d->manufacturer_string);
            info.product = Utf8(d->product_string);
            info.serial = Utf8(d->serial_number);
            out.push_back(std::move(info));
        }
        // The strings belong to the list, so each entry was copied out before this frees it.
        hid_free_enumeration(list);
        return out;
    }

    // Returns hid_write's count, or -1 also when the library or the device cannot be opened.
    int Write(const std::string& path, std::span<const uint8_t> report) override {
        if (!Init()) return -1;
        hid_device* device = hid_open_path(path.c_str());
        if (!device) return -1;
        const int written = hid_write(device, report.data(), report.size());
        hid_close(device);
        return written;
    }

private:
    // The library is set up once for the process and stays so.
    static bool Init() {
        // A failed set-up is remembered too: later calls return false without another try.
        static const bool ok = hid_init() == 0;
        return ok;
    }
};

std::atomic<HidDevices*> gInstalled{nullptr};

}  // namespace

HidDevices& hidDevices() {
    static HidApiDevices linuxDevices;
    HidDevices* d = gInstalled.load();
    return d ? *d : linuxDevices;
}

// The pointer is not owned: it must outlive its use, including references hidDevices() already
// gave out. nullptr brings the hidapi implementation back.
void SetHidDevices(HidDevices* devices) {
    gInstalled.store(devices);
}

}  // namespace platform
