// Base of the channels: range and limits in the channel's internal unit and
// the serial of the controller that owns it. Range and limits are atomic so
// that the unlocked getters always read a whole value while another thread
// refreshes them.
#pragma once

#include <atomic>
#include <cstdint>

#include "model/instrument.h"

namespace kvn {

class Slave : public Instrument {
public:
    ~Slave() override = default;

    virtual double get_rangeMin();
    virtual double get_rangeMax();
    // Store the limit without a check.
    virtual void set_LimitMin(double value);
    virtual void set_LimitMax(double value);
    // The channel's position on its controller.
    virtual uint8_t Get_Index();

    uint16_t Get_MasterSN() const { return masterSN; }
    // The stored user limits (what the regulation is bounded by).
    double get_limitMin() const { return limitMin.load(); }
    double get_limitMax() const { return limitMax.load(); }

protected:
    Slave() = default;
    // type, controller serial and id, in the derived constructor.
    void set_identity(kvn_INSTRUMENT_TYPE instrument_type, uint16_t master_serial,
                      ChannelKind kind, uint32_t position);

    std::atomic<double> rangeMin{0.0};
    std::atomic<double> rangeMax{0.0};
    std::atomic<double> limitMin{0.0};
    std::atomic<double> limitMax{0.0};
    uint16_t masterSN = 0;
};

}  // namespace kvn
