// The interface of a valve channel (a switch or valve that is positioned and
// read), and the framework class the core lists.
#pragma once

#include "model/model_types.h"
#include "model/noncopyable.h"
#include "model/slave.h"

namespace kvn {

class ValveSpecific : private noncopyable {
public:
    virtual ~ValveSpecific() = default;

    virtual kvn_VALVE_TYPE get_ValveType() = 0;
    virtual int get_ValvePosition() = 0;
    virtual void set_ValvePosition(int position, int direction, bool wait) = 0;
    virtual void update_valve_type() = 0;

protected:
    ValveSpecific() = default;
};

class ValveChannel_Framework : public Slave, public ValveSpecific {
public:
    ~ValveChannel_Framework() override = default;

protected:
    ValveChannel_Framework() = default;
};

}  // namespace kvn
