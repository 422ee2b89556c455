// Base under which the instrument model and the core hold every protocol handle.
#pragma once

#include <cstdint>

namespace kvn {

class Handle_Framework {
public:
    explicit Handle_Framework(uint16_t serial_number) : serial(serial_number) {}
    virtual ~Handle_Framework() = default;
    Handle_Framework(const Handle_Framework&) = delete;
    Handle_Framework& operator=(const Handle_Framework&) = delete;

    uint16_t serial;
};

}  // namespace kvn
