// The interface of a TTL channel (one digital line of the chain's head
// unit), and the framework class the core lists.
#pragma once

#include "model/model_types.h"
#include "model/noncopyable.h"
#include "model/slave.h"

namespace kvn {

class TtlSpecific : private noncopyable {
public:
    virtual ~TtlSpecific() = default;

    virtual void set_TtlMode(kvn_TTL_MODE mode) = 0;
    virtual bool read_Ttl() = 0;
    virtual kvn_TTL_MODE get_TtlMode() = 0;
    virtual void trigger_Ttl() = 0;

protected:
    TtlSpecific() = default;
};

class TtlChannel_Framework : public Slave, public TtlSpecific {
public:
    ~TtlChannel_Framework() override = default;

protected:
    TtlChannel_Framework() = default;
};

}  // namespace kvn
