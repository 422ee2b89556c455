// The pressure-controller family: listing, opening, serial numbers and the
// registry of simulated controllers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/device.h"
#include "foundation/instrument_type.h"
#include "protocols/device_family.h"

namespace kvn {

class QPC_sim;

namespace qpc {

// The family's registry and device functions, built on first use.
DeviceFamily<QPC_sim>& family();

// Real controllers first (each probed for its serial number), then the
// simulators of the variant.
std::vector<DeviceInfo> detect();
std::vector<DeviceInfo> detect_vx();
std::shared_ptr<IDevice> initialize(const DeviceInfo& info);
// Serial numbers of the controllers of type QPC or QPCVX; any other type
// throws connection_failed_error.
std::vector<uint16_t> detect_as_integer(kvn_INSTRUMENT_TYPE type);
// Gives every real controller of the list the serial number it reports
// itself, where it reports one; a controller that cannot be probed keeps
// its USB serial string. A controller that a connection holds is not
// probed (never opened twice): it keeps the serial it was opened under.
void fill_missing_serial_numbers(std::vector<DeviceInfo>& list, kvn_INSTRUMENT_TYPE type);

// Range word of each simulator configuration code 0-6.
uint16_t configuration_range_word(int code);

}  // namespace qpc

// Replaces any simulator of that serial and variant by one with a channel
// per configuration code (0-6, at most eight used); a code out of range
// throws sdk_error 8 and leaves no simulator of that serial. Version 0
// means the default 13.
void create_simulated_qpc(uint16_t serial, uint16_t version, const std::vector<int>& configuration,
                          bool vx);
// The default controller that the serial itself describes.
void create_simulated_qpc(uint16_t serial, bool vx);
unsigned remove_simulated_qpc(uint16_t serial, bool vx);
void remove_all_simulated_qpc();

}  // namespace kvn
