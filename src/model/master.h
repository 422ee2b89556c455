// Base of the controllers: one per opened instrument, answering the
// instrument-wide requests. What a class lacks fails as "Unavailable
// functionality", recorded on the controller.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/handle_framework.h"
#include "model/instrument.h"
#include "model/model_types.h"

namespace kvn {

class Master : public Instrument {
public:
    ~Master() override = default;

    virtual std::shared_ptr<Handle_Framework> get_handle() = 0;
    virtual void set_power(kvn_POWER power);
    virtual kvn_POWER get_power();
    virtual uint8_t get_status();
    virtual void set_digital_output(uint8_t port, uint8_t state);
    virtual void set_purge(uint8_t state);
    virtual std::vector<uint8_t> get_PressuresChanIndex();
    virtual std::vector<uint8_t> get_SensorsChanIndex();
    virtual std::vector<uint8_t> get_ValvesChanIndex();
    virtual void set_valvePositions(unsigned module, int position);

protected:
    // id = type << 28 | serial << 12.
    Master(kvn_INSTRUMENT_TYPE instrument_type, uint16_t serial);
};

}  // namespace kvn
