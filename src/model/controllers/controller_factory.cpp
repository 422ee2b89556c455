/*
 * Chooses the controller class for a handle from a table of instrument types, each paired with a
 * function that builds the controller from the handle and serial number.
 */
#include "model/controllers/controller_factory.h"

#include "model/controllers/ankor.h"
#include "model/controllers/gatebox.h"
#include "model/controllers/qoz_m.h"
#include "model/controllers/qpc_m.h"
#include "model/controllers/rheobox.h"
#include "model/controllers/zdr.h"
#include "model/factory.h"

namespace kvn {

std::shared_ptr<Master> make_controller(const std::shared_ptr<Handle_Framework>& handle,
                                        uint16_t serial) {
    using F = Factory<Master, uint16_t>;
    using T = kvn_INSTRUMENT_TYPE;
    // Each row names the controller and the handle class its constructor takes, and the two must
    // agree. Several types may share one class, as Tessel and Tessel_OEM both give an Ankor. The
    // table is static, so all calls share it.
    static const F::Row table[] = {
        {T::QPC, F::make<QPC_M, QPC_handle>},        // pressure controller
        {T::QPCVX, F::make<QPC_M, QPC_handle>},      // compact pressure controller
        {T::SNB, F::make<Rheobox, SNB_handle>},      // flow-sensor board
        {T::Tessel, F::make<Ankor, Tessel_handle>},  // modular chain
        {T::Tessel_OEM, F::make<Ankor, Tessel_handle>},
        {T::ZDR, F::make<ZDR, ZDR_handle>},      // inline pressure sensor
        {T::QVS, F::make<Gatebox, QVS_handle>},  // valve/switch box
        {T::QOZ, F::make<QOZ_M, QOZ_handle>},    // air-flow module
        {T::QOZ_OEM, F::make<QOZ_M, QOZ_handle>},
    };
    return F::build(table, handle, serial);
}

}  // namespace kvn
