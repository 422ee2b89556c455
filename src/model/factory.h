// The pattern every controller and channel factory follows: the handle's
// instrument type picks a row of the factory's table, the handle is cast to
// that row's handle class (sharing ownership) and the object is built from
// it. A type without a row fails with code 7 before anything is built.
#pragma once

#include <cstddef>
#include <memory>

#include "foundation/errors.h"
#include "foundation/handle_framework.h"
#include "foundation/instrument_type.h"
#include "model/instrument_type_of.h"

namespace kvn {

template <class Base, class... Args>
class Factory {
public:
    using Make = std::shared_ptr<Base> (*)(const std::shared_ptr<Handle_Framework>&, Args...);
    struct Row {
        kvn_INSTRUMENT_TYPE type;
        Make make;
    };

    template <std::size_t N>
    static std::shared_ptr<Base> build(const Row (&table)[N],
                                       const std::shared_ptr<Handle_Framework>& handle,
                                       Args... args) {
        const kvn_INSTRUMENT_TYPE type = Tools::GetInstrumentType(handle);
        for (const Row& row : table) {
            if (row.type == type) {
                return row.make(handle, args...);
            }
        }
        throw sdk_error(kvn_ERROR_CODE::Failed_init_all_instr);
    }

    // A row's maker: Concrete built from the handle cast to HandleClass.
    template <class Concrete, class HandleClass>
    static std::shared_ptr<Base> make(const std::shared_ptr<Handle_Framework>& handle,
                                      Args... args) {
        std::shared_ptr<HandleClass> cast = std::dynamic_pointer_cast<HandleClass>(handle);
        if (!cast) {
            throw sdk_error(kvn_ERROR_CODE::Failed_init_all_instr);
        }
        return std::make_shared<Concrete>(std::move(cast), args...);
    }
};

}  // namespace kvn
