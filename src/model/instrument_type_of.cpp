/*
 * Finds an instrument's type by testing the handle's dynamic class against one protocol family
 * after another.
 */
#include "model/instrument_type_of.h"

#include "protocols/qoz/qoz_handle.h"
#include "protocols/qpc/qpc_handle.h"
#include "protocols/qvs/qvs_handle.h"
#include "protocols/snb/snb_handle.h"
#include "protocols/tessel/tessel_handle.h"
#include "protocols/zdr/zdr_handle.h"

namespace kvn::Tools {

kvn_INSTRUMENT_TYPE GetInstrumentType(const std::shared_ptr<Handle_Framework>& handle) {
    Handle_Framework* h = handle.get();
    if (h == nullptr) {
        return kvn_INSTRUMENT_TYPE::None;
    }
    // For this family, Tessel and QOZ the handle itself is asked for the type; for the others the
    // class alone decides.
    if (const auto* qpc = dynamic_cast<const QPC_handle*>(h)) {
        return qpc->type();
    }
    if (dynamic_cast<const SNB_handle*>(h) != nullptr) {
        return kvn_INSTRUMENT_TYPE::SNB;
    }
    if (const auto* tessel = dynamic_cast<const Tessel_handle*>(h)) {
        return tessel->instrument_type();
    }
    if (dynamic_cast<const ZDR_handle*>(h) != nullptr) {
        return kvn_INSTRUMENT_TYPE::ZDR;
    }
    if (dynamic_cast<const QVS_handle*>(h) != nullptr) {
        return kvn_INSTRUMENT_TYPE::QVS;
    }
    if (const auto* qoz = dynamic_cast<const QOZ_handle*>(h)) {
        return qoz->IsOem() ? kvn_INSTRUMENT_TYPE::QOZ_OEM : kvn_INSTRUMENT_TYPE::QOZ;
    }
    // A factory whose table has no row for None then refuses the handle with
    // Failed_init_all_instr.
    return kvn_INSTRUMENT_TYPE::None;
}

}  // namespace kvn::Tools
