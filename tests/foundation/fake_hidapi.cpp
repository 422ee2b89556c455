/*
 * Implements the hid_* functions on an in-memory bus described by one shared State. Enumerating
 * lists the matching devices, opening a listed path creates a device object, and reads and writes
 * then work on report queues in the State while counters record the calls. The hid_* calls that
 * touch the State, and the helpers, hold one mutex, so a device thread and a test can use it
 * together.
 */
#include "foundation/fake_hidapi.h"

#include <hidapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <list>
#include <memory>

namespace fake_hid {

// Returns the reference without locking; the caller takes the mutex while another thread may be
// using the state.
State& state() {
    static State s;
    return s;
}

// Not recursive: a test that already holds it must not call reset(), push_input(), written() or
// reads(), which lock it themselves.
std::mutex& mutex() {
    static std::mutex m;
    return m;
}

void reset() {
    std::scoped_lock lock(mutex());
    state() = State();
}

void push_input(std::vector<unsigned char> report) {
    std::scoped_lock lock(mutex());
    state().input.push_back(std::move(report));
}

// Returns a copy made under the lock, so the caller can look through it while a device thread
// keeps writing.
std::vector<std::vector<unsigned char>> written() {
    std::scoped_lock lock(mutex());
    return state().written;
}

std::size_t reads() {
    std::scoped_lock lock(mutex());
    // Each read records its length before anything else, so failed reads and reads without data
    // count too.
    return state().read_lengths.size();
}

}  // namespace fake_hid

struct hid_device_ {
    int id;
    std::string path;
    // Belongs to the connection, not the path: a device opened again starts with the first
    // repeating report.
    std::size_t next_repeating = 0;
};

namespace {

// Storage of the fake's open devices; hidapi hands out C pointers.
std::list<hid_device_>& open_devices() {
    // A list keeps its elements in place when others are added or removed, so the pointers given
    // out by hid_open_path stay valid until their own hid_close.
    static std::list<hid_device_> devices;
    return devices;
}

// Allocated with malloc because hid_free_enumeration releases the text with free. The extra byte
// holds the terminating zero.
char* copy_text(const std::string& s) {
    auto* p = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

wchar_t* copy_wide(const std::wstring& s) {
    auto* p = static_cast<wchar_t*>(std::malloc((s.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(p, s.c_str(), s.size() + 1);
    return p;
}

}  // namespace

extern "C" {

int HID_API_EXPORT hid_init(void) { return 0; }
int HID_API_EXPORT hid_exit(void) { return 0; }

struct hid_device_info HID_API_EXPORT* hid_enumerate(unsigned short vendor_id,
                                                     unsigned short product_id) {
    std::scoped_lock lock(fake_hid::mutex());
    auto& s = fake_hid::state();
    ++s.enumerations;
    s.enumerated_product_ids.push_back(product_id);
    hid_device_info* head = nullptr;
    // Points at the link to fill next, first the head and then the last entry's next field. This
    // keeps the order of the bus and needs no special case for the first match; without a match
    // the head stays null.
    hid_device_info** tail = &head;
    for (const auto& d : s.bus) {
        // Like hidapi, 0 matches every product of the vendor.
        if (d.vendor_id != vendor_id || (product_id != 0 && d.product_id != product_id)) {
            continue;
        }
        // The zeroed memory makes next null, which ends the list, and leaves the fields not set
        // below at zero or null.
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->vendor_id = d.vendor_id;
        info->product_id = d.product_id;
        info->release_number = d.release_number;
        info->path = copy_text(d.path);
        info->serial_number = d.has_serial ? copy_wide(d.serial) : nullptr;
        *tail = info;
        tail = &info->next;
    }
    return head;
}

void HID_API_EXPORT hid_free_enumeration(struct hid_device_info* devs) {
    while (devs != nullptr) {
        // Read before the entry is freed, as it cannot be read afterwards.
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs);
        devs = next;
    }
}

hid_device* HID_API_EXPORT hid_open_path(const char* path) {
    std::scoped_lock lock(fake_hid::mutex());
    auto& s = fake_hid::state();
    const std::string p = path;
    const bool listed = std::any_of(s.bus.begin(), s.bus.end(),
                                    [&](const fake_hid::Device& d) { return d.path == p; });
    const bool refused = std::find(s.unopenable_paths.begin(), s.unopenable_paths.end(), p) !=
                         s.unopenable_paths.end();
    // A path can be listed and still refuse to open, and a refused attempt is not counted in opens
    // or opened_paths.
    if (!listed || refused) {
        return nullptr;
    }
    ++s.opens;
    s.opened_paths.push_back(p);
    open_devices().push_back(hid_device_{s.opens, p, 0});
    return &open_devices().back();
}

int HID_API_EXPORT hid_set_nonblocking(hid_device*, int) {
    std::scoped_lock lock(fake_hid::mutex());
    ++fake_hid::state().nonblocking_calls;
    return 0;
}

// Queued input comes first, then the repeating reports of the device's path, otherwise 0 for no
// data. The timeout is ignored: an empty read returns at once.
int HID_API_EXPORT hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int) {
    std::scoped_lock lock(fake_hid::mutex());
    auto& s = fake_hid::state();
    s.read_lengths.push_back(length);
    if (s.read_fails) {
        return -1;
    }
    std::vector<unsigned char> report;
    if (!s.input.empty()) {
        report = s.input.front();
        s.input.pop_front();
    } else if (auto it = s.repeating_reports.find(device->path);
               it != s.repeating_reports.end() && !it->second.empty()) {
        // The remainder wraps the running count: with three reports the reads give 0, 1, 2, 0 and
        // so on.
        report = it->second[device->next_repeating++ % it->second.size()];
    } else {
        return 0;
    }
    // A report longer than the buffer is cut and its rest is dropped: 70 bytes read with length 64
    // give 64.
    const std::size_t n = std::min(length, report.size());
    std::memcpy(data, report.data(), n);
    return static_cast<int>(n);
}

int HID_API_EXPORT hid_write(hid_device*, const unsigned char* data, size_t length) {
    std::scoped_lock lock(fake_hid::mutex());
    auto& s = fake_hid::state();
    if (s.write_fails) {
        return -1;
    }
    // Keeps the bytes as passed, including the leading report id. A failing write leaves no
    // record.
    s.written.emplace_back(data, data + length);
    return static_cast<int>(length);
}

void HID_API_EXPORT hid_close(hid_device* device) {
    std::scoped_lock lock(fake_hid::mutex());
    ++fake_hid::state().closes;
    // Matched by address, because one path may be open more than once. The device object is
    // destroyed here, so the pointer must not be used after this call.
    open_devices().remove_if([&](const hid_device_& d) { return &d == device; });
}

}  // extern "C"
