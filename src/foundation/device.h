// The abstract open device (real or simulated) and the description of a
// device before it is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvn {

using Bytes = std::vector<uint8_t>;

struct DeviceInfo {
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t release_number = 0;
    std::string path;           // hidapi's path, or "sim/<kind>/<serial>"
    std::wstring serial_number;  // USB serial-number string, may be empty
};

// An open device. Instances live behind shared pointers of their concrete
// class, so the destructor need not be virtual; it is protected so that no
// one deletes through this interface.
class IDevice {
public:
    IDevice(const IDevice&) = delete;
    IDevice& operator=(const IDevice&) = delete;

    virtual uint16_t GetVersion() const = 0;
    // The next input report, at most max_length bytes; empty when none waits.
    virtual Bytes read(std::size_t max_length) = 0;
    // One output report; its first byte is the report id.
    virtual void write(Bytes frame) = 0;

protected:
    IDevice() = default;
    ~IDevice() = default;
};

// Lists the HID devices of one vendor and product id (real devices only).
std::vector<DeviceInfo> detect_real_devices(uint16_t vendor_id, uint16_t product_id);
// Opens a real device by its path; throws connection_failed_error.
std::shared_ptr<IDevice> initialize_real_device(const DeviceInfo& info);
// The same, but a path that is open already is refused with
// connection_failed_error, checked and opened in one step: for connections
// that must never be a second one (the serial probe of detection).
std::shared_ptr<IDevice> initialize_unopened_real_device(const DeviceInfo& info);

// Whether a connection to the real device at that path is open now.
bool is_device_path_open(const std::string& path);
// The serial-number string of the DeviceInfo that the oldest open connection
// to that path was opened from: the serial the device is known by while it is
// held. No value when no connection to that path is open.
std::optional<std::wstring> open_device_serial_number(const std::string& path);

// The largest report the real device reads at once.
constexpr std::size_t kMaxReportLength = 65;

}  // namespace kvn
