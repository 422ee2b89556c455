/*
 * Lists, opens and simulates the pressure controllers through one shared registry, to which
 * detection, opening and the simulator functions delegate. The registry is given a callback that
 * corrects the serial numbers in a device list: simulators are skipped, and a real controller gets
 * the serial of the connection holding it or the one a short probe reads. Simulators are built
 * from configuration codes, each turned into a range word, or from a serial whose hex digits
 * describe the controller.
 */
#include "protocols/qpc/qpc_family.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>

#include "foundation/conversions.h"
#include "foundation/errors.h"
#include "foundation/no_destructor.h"
#include "protocols/family_table.h"
#include "protocols/qpc/qpc_handle.h"
#include "protocols/qpc/qpc_sim.h"

namespace kvn {
namespace qpc {
namespace {

// The index is the configuration code, so the order must not change. Code 0 gives the word 0,
// which means no channel; code 6 gives 0x2091, that is unit 2 and 0x091 = 145 units, about 9997
// mbar.
constexpr std::array<uint16_t, 7> kConfigurationRanges = {0x0000, 0x100A, 0x2001, 0x2005,
                                                          0x200F, 0x201E, 0x2091};
constexpr uint16_t kDefaultVersion = 13;
constexpr uint16_t kOldVersion = 12;

kvn_INSTRUMENT_TYPE type_of(bool vx) {
    return vx ? kvn_INSTRUMENT_TYPE::QPCVX : kvn_INSTRUMENT_TYPE::QPC;
}

// A controller that a connection holds is never opened a second time: it
// keeps the serial it was opened under. Any other is asked for the serial it
// reports; nothing when it reports 0 or cannot be probed.
std::optional<std::wstring> known_serial_number(const DeviceInfo& entry, kvn_INSTRUMENT_TYPE type) {
    if (auto held = open_device_serial_number(entry.path)) {
        return held;
    }
    try {
        uint16_t reported = 0;
        {
            // The inner block destroys the probe, and with it its device thread, as soon as the
            // serial has been read.
            QPC_handle probe(entry, type);
            reported = probe.GetSerial();
        }
        if (reported != 0) {
            return to_hex_wide(reported);
        }
    } catch (const std::exception&) {
        // Unopenable or silent: the USB serial string stays, unless a handle
        // took the controller meanwhile (which refuses the probe).
    }
    // Also reached when the controller reports 0. An empty result makes the caller leave the
    // entry's serial as it was.
    return open_device_serial_number(entry.path);
}

}  // namespace

DeviceFamily<QPC_sim>& family() {
    // A local static is initialised once, even when several threads make the first call together.
    static NoDestructor<DeviceFamily<QPC_sim>> registry(
        kQpcFamily, [](std::vector<DeviceInfo>& list, bool vx) {
            fill_missing_serial_numbers(list, type_of(vx));
        });
    return *registry;
}

std::vector<DeviceInfo> detect() { return family().detect(false); }
std::vector<DeviceInfo> detect_vx() { return family().detect(true); }
std::shared_ptr<IDevice> initialize(const DeviceInfo& info) { return family().initialize(info); }

std::vector<uint16_t> detect_as_integer(kvn_INSTRUMENT_TYPE type) {
    switch (type) {
        case kvn_INSTRUMENT_TYPE::QPC:
            return family().detect_serials(false);
        case kvn_INSTRUMENT_TYPE::QPCVX:
            return family().detect_serials(true);
        default:
            throw connection_failed_error();
    }
}

void fill_missing_serial_numbers(std::vector<DeviceInfo>& list, kvn_INSTRUMENT_TYPE type) {
    for (DeviceInfo& entry : list) {
        // Both simulator prefixes start so; simulators know their serial.
        if (entry.path.find("sim/qpc") != std::string::npos) {
            continue;
        }
        if (auto known = known_serial_number(entry, type)) {
            entry.serial_number = std::move(*known);
        }
    }
}

uint16_t configuration_range_word(int code) {
    // The sign is checked before the cast, because a negative code would turn into a huge index.
    if (code < 0 || code >= static_cast<int>(kConfigurationRanges.size())) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    return kConfigurationRanges[static_cast<std::size_t>(code)];
}

}  // namespace qpc

void create_simulated_qpc(uint16_t serial, uint16_t version, const std::vector<int>& configuration,
                          bool vx) {
    // The codes are converted inside the factory, so a bad one throws while create is running, not
    // before it is called. Codes past the eighth are neither used nor checked.
    qpc::family().create(serial, vx, [&] {
        std::array<uint16_t, qpc::kChannelCount> ranges{};
        const std::size_t used = std::min(configuration.size(), ranges.size());
        for (std::size_t c = 0; c < used; ++c) {
            ranges[c] = qpc::configuration_range_word(configuration[c]);
        }
        return std::make_shared<QPC_sim>(serial, vx, version != 0 ? version : qpc::kDefaultVersion,
                                         ranges);
    });
}

// Reads the configuration from the hex digits of the serial. Serial 0x0432 has four channels; even
// channels get code 1 + 2 = 3, odd ones 1 + 3 = 4, and the version is 13. The limit of 5 keeps
// both codes within 1 to 6, and with bit 11 clear the channel digit is at most 7, so the loop
// stays inside the eight entries.
void create_simulated_qpc(uint16_t serial, bool vx) {
    const std::size_t channels = (serial & 0x0800) != 0 ? 8 : ((serial >> 8) & 0x0F);
    const int even_code = 1 + std::min(serial & 0x0F, 5);
    const int odd_code = 1 + std::min((serial >> 4) & 0x0F, 5);
    std::vector<int> configuration(qpc::kChannelCount, 0);
    for (std::size_t c = 0; c < channels; ++c) {
        configuration[c] = (c % 2 == 0) ? even_code : odd_code;
    }
    const uint16_t version = (serial & 0x8000) != 0 ? qpc::kOldVersion : qpc::kDefaultVersion;
    create_simulated_qpc(serial, version, configuration, vx);
}

unsigned remove_simulated_qpc(uint16_t serial, bool vx) { return qpc::family().remove(serial, vx); }

void remove_all_simulated_qpc() { qpc::family().remove_all(); }

}  // namespace kvn
