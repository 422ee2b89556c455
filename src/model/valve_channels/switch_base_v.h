// What every valve channel shares: its type and position on the controller,
// the range check of a position and the poll interval of the waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "model/model_types.h"
#include "model/valve_channel.h"
#include "model/valve_channels/valve_range.h"

namespace kvn {

class SwitchBase_V : public ValveChannel_Framework {
public:
    ~SwitchBase_V() override = default;

    uint8_t Get_Index() override { return index; }
    // Recorded, under the object's mutex; the operations that hold it
    // already read the type through valve_type().
    kvn_VALVE_TYPE get_ValveType() override;

protected:
    static constexpr std::chrono::milliseconds kPollInterval{50};

    explicit SwitchBase_V(uint8_t index);

    kvn_VALVE_TYPE valve_type() const { return valveType; }
    // The type, and range and limits 0 .. its highest position, together.
    void set_kind(const ValveKind& kind);
    // sdk_error 8 unless position (as a double) lies within the range.
    void require_position(int position) const;
    // sdk_error 8 unless a direction fits the byte it is sent as: 257 would
    // otherwise arrive as 1.
    static void require_direction_byte(int direction);
    // One poll interval of a wait, with the object's mutex released.
    static void sleep_unlocked(std::unique_lock<std::mutex>& lock);

    const uint8_t index;

private:
    kvn_VALVE_TYPE valveType = kvn_VALVE_TYPE::None;  // guarded by the object's mutex
};

}  // namespace kvn
