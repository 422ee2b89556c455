// One TTL line (0 or 1) of the regular modular chain's head unit: an input
// that reports an edge once, or an output that emits a pulse, as its mode says.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "model/class_mutex.h"
#include "model/model_types.h"
#include "model/ttl_channel.h"
#include "protocols/tessel/tessel_handle.h"

namespace kvn {

class FlowVX_Ttl : public TtlChannel_Framework {
public:
    // Sends nothing: the line starts in mode 0 (input, rising edge).
    FlowVX_Ttl(std::shared_ptr<Tessel_handle> handle, uint16_t master_serial, uint8_t index);

    static std::mutex& instanceMutex() { return class_mutex<FlowVX_Ttl>(); }
    std::mutex& object_mutex() const override { return instanceMutex(); }

    // Modes 0-3; anything else is refused with code 8 and nothing is sent.
    void set_TtlMode(kvn_TTL_MODE mode) override;
    // An input line: whether an edge was seen since the last read (which
    // re-arms the line). An output line refuses with code 2.
    bool read_Ttl() override;
    kvn_TTL_MODE get_TtlMode() override;
    // An output line emits its pulse; an input line refuses with code 2.
    void trigger_Ttl() override;
    uint8_t Get_Index() override { return index; }

private:
    bool is_output() const;

    std::shared_ptr<Tessel_handle> handle;
    const uint8_t index;
    kvn_TTL_MODE ttlMode = kvn_TTL_MODE::InputRisingEdge;  // guarded by instanceMutex()
};

}  // namespace kvn
