// The library's only contact with hidapi.
#include <hidapi.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/device.h"
#include "foundation/errors.h"
#include "foundation/no_destructor.h"

namespace kvn {
namespace {

// Serialises every hidapi call of the process. Never destroyed, because device
// threads of a library that was never closed may still use it at exit.
std::mutex& hidapi_mutex() {
    static NoDestructor<std::mutex> mutex;
    return *mutex;
}

// One open connection to a real device.
struct OpenConnection {
    const hid_device* handle;
    std::string path;
    std::wstring serial_number;  // that of the DeviceInfo it was opened from
};

// The connections open now, oldest first, guarded by hidapi_mutex: detection
// asks it so as never to open a second connection to a device that a handle
// holds, and hid_exit waits for none. Never destroyed, like the mutex.
std::vector<OpenConnection>& open_connections() {
    static NoDestructor<std::vector<OpenConnection>> connections;
    return *connections;
}

// The oldest open connection to that path, or null; call with hidapi_mutex held.
const OpenConnection* find_open_connection(const std::string& path) {
    for (const OpenConnection& connection : open_connections()) {
        if (connection.path == path) {
            return &connection;
        }
    }
    return nullptr;
}

// Call with hidapi_mutex held, after hid_close.
void forget_connection(const hid_device* handle) {
    auto& connections = open_connections();
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [&](const OpenConnection& c) { return c.handle == handle; }),
                      connections.end());
}

class UsbDeviceFinder {
public:
    UsbDeviceFinder() { hid_init(); }
    ~UsbDeviceFinder() {
        std::scoped_lock lock(hidapi_mutex());
        if (open_connections().empty()) {
            hid_exit();
        }
    }
};
const UsbDeviceFinder usb_device_finder;

class UsbDevice final : public IDevice {
public:
    UsbDevice(hid_device* handle, uint16_t version) : handle_(handle), version_(version) {}
    ~UsbDevice() {
        std::scoped_lock lock(hidapi_mutex());
        hid_close(handle_);
        forget_connection(handle_);
    }

    uint16_t GetVersion() const override { return version_; }

    Bytes read(std::size_t max_length) override {
        std::array<unsigned char, kMaxReportLength> buffer{};
        const std::size_t n = max_length < buffer.size() ? max_length : buffer.size();
        int r;
        {
            std::scoped_lock lock(hidapi_mutex());
            r = hid_read_timeout(handle_, buffer.data(), n, 0);
        }
        if (r < 0) {
            throw connection_lost_error();
        }
        const auto used = static_cast<std::size_t>(r) < n ? static_cast<std::size_t>(r) : n;
        return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
    }

    void write(Bytes frame) override {
        int r;
        {
            std::scoped_lock lock(hidapi_mutex());
            r = hid_write(handle_, frame.data(), frame.size());
        }
        if (r < 0) {
            throw connection_lost_error();
        }
    }

private:
    hid_device* handle_;
    uint16_t version_;
};

enum class WhenOpen { OpenAnother, Refuse };

std::shared_ptr<IDevice> open_real_device(const DeviceInfo& info, WhenOpen when_open) {
    hid_device* handle;
    {
        std::scoped_lock lock(hidapi_mutex());
        if (when_open == WhenOpen::Refuse && find_open_connection(info.path) != nullptr) {
            throw connection_failed_error();
        }
        handle = hid_open_path(info.path.c_str());
        if (handle == nullptr) {
            throw connection_failed_error();
        }
        hid_set_nonblocking(handle, 1);
        try {
            open_connections().push_back({handle, info.path, info.serial_number});
        } catch (...) {
            hid_close(handle);
            throw;
        }
    }
    // Built outside the lock, because the device's destructor takes it.
    try {
        return std::make_shared<UsbDevice>(handle, info.release_number);
    } catch (...) {
        std::scoped_lock lock(hidapi_mutex());
        hid_close(handle);
        forget_connection(handle);
        throw;
    }
}

}  // namespace

std::vector<DeviceInfo> detect_real_devices(uint16_t vendor_id, uint16_t product_id) {
    std::vector<DeviceInfo> found;
    std::scoped_lock lock(hidapi_mutex());
    hid_device_info* list = hid_enumerate(vendor_id, product_id);
    for (const hid_device_info* d = list; d != nullptr; d = d->next) {
        // Product id 0 is hidapi's wildcard, so filter it ourselves.
        if (d->product_id != product_id) {
            continue;
        }
        DeviceInfo info;
        info.vendor_id = d->vendor_id;
        info.product_id = d->product_id;
        info.release_number = d->release_number;
        info.path = d->path != nullptr ? d->path : "";
        info.serial_number = d->serial_number != nullptr ? d->serial_number : L"";
        found.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return found;
}

std::shared_ptr<IDevice> initialize_real_device(const DeviceInfo& info) {
    return open_real_device(info, WhenOpen::OpenAnother);
}

std::shared_ptr<IDevice> initialize_unopened_real_device(const DeviceInfo& info) {
    return open_real_device(info, WhenOpen::Refuse);
}

bool is_device_path_open(const std::string& path) {
    std::scoped_lock lock(hidapi_mutex());
    return find_open_connection(path) != nullptr;
}

std::optional<std::wstring> open_device_serial_number(const std::string& path) {
    std::scoped_lock lock(hidapi_mutex());
    if (const OpenConnection* connection = find_open_connection(path)) {
        return connection->serial_number;
    }
    return std::nullopt;
}

}  // namespace kvn
