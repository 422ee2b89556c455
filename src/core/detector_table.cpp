/*
 * Ties each detectable instrument type to the functions that list, open, simulate and remove it,
 * so that callers can work from a row instead of switching on the type. The family functions
 * differ in their parameters; small lambdas bring them to the one signature that DetectorRow
 * stores. Some families serve two types, and there a type or a flag fixed in the row tells them
 * apart. Callers get the whole table or look up one row, while removing all simulators bypasses
 * the table and goes to the families directly.
 */
#include "core/detector_table.h"

#include "protocols/qoz/qoz_family.h"
#include "protocols/qoz/qoz_handle.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_handle.h"
#include "protocols/qvs/qvs_family.h"
#include "protocols/qvs/qvs_handle.h"
#include "protocols/snb/snb_family.h"
#include "protocols/snb/snb_handle.h"
#include "protocols/tessel/tessel_family.h"
#include "protocols/tessel/tessel_handle.h"
#include "protocols/zdr/zdr_family.h"
#include "protocols/zdr/zdr_handle.h"

namespace kvn {
namespace {

using T = kvn_INSTRUMENT_TYPE;
using Configs = std::vector<int>;

// The air-flow module's default simulator: version 256, one zero value.
constexpr uint16_t kQozDefaultVersion = 256;

// The lambdas capture nothing, which is what lets them become plain function pointers in a
// constexpr table. The size must match the number of rows: a tenth row would not compile, but a
// missing one would leave an entry with null pointers.
constexpr std::array<DetectorRow, 9> kTable{{
    {T::QPC, &QPC_handle::DetectQPC,
     [](uint16_t s) -> std::shared_ptr<Handle_Framework> {
         // The explicit return type is needed: make_shared gives a pointer to QPC_handle, and a
         // lambda returning that would not convert to the row's open pointer.
         return std::make_shared<QPC_handle>(s, T::QPC);
     },
     [](uint16_t s) { create_simulated_qpc(s, false); },
     [](uint16_t s, uint16_t v, const Configs& c) { create_simulated_qpc(s, v, c, false); },
     [](uint16_t s) { return remove_simulated_qpc(s, false); }},
    {T::QPCVX, &QPC_handle::DetectQPCVX,
     [](uint16_t s) -> std::shared_ptr<Handle_Framework> {
         // Same handle class as the row above. The type given here and the true in the three
         // simulator calls must agree, or the row would open one variant and simulate the other.
         return std::make_shared<QPC_handle>(s, T::QPCVX);
     },
     [](uint16_t s) { create_simulated_qpc(s, true); },
     [](uint16_t s, uint16_t v, const Configs& c) { create_simulated_qpc(s, v, c, true); },
     [](uint16_t s) { return remove_simulated_qpc(s, true); }},
    {T::SNB, &SNB_handle::Detect,
     [](uint16_t s) -> std::shared_ptr<Handle_Framework> { return std::make_shared<SNB_handle>(s); },
     [](uint16_t s) { create_simulated_snb(s); },
     [](uint16_t s, uint16_t v, const Configs& c) { create_simulated_snb(s, v, c); },
     [](uint16_t s) { return remove_simulated_snb(s); }},
    {T::Tessel, &Tessel_handle::Detect,
     [](uint16_t s) -> std::shared_ptr<Handle_Framework> {
         return std::make_shared<Tessel_handle>(s, T::Tessel);
     },
     [](uint16_t s) { create_simulated_tessel(s, false); },
     [](uint16_t s, uint16_t v, const Configs& c) { create_simulated_tessel(s, v, c, false); },
     [](uint16_t s) { return remove_simulated_tessel(s, false); }},
    {T::ZDR, &ZDR_handle::Detect,
     [](uint16_t s) -> std::shared_ptr<Handle_Framework> { return std::make_shared<ZDR_handle>(s); },
     [](uint16_t s) { create_simulated_zdr(s); },
     [](uint16_t s, uint16_t v, const Configs& c) { create_simulated_zdr(s, v, c); },
     [](uint16_t s) { return remove_simulated_zdr(s); }},
    {T::QVS, &QVS_handle::Detect,
     [](uint16_t s) -> std::shared_ptr<Handle_Framework> { return std::make_shared<QVS_handle>(s); },
     [](uint16_t s) { create_simulated_qvs(s); },
     [](uint16_t s, uint16_t v, const Configs& c) { create_simulated_qvs(s, v, c); },
     [](uint16_t s) { return remove_simulated_qvs(s); }},
    {T::Tessel_OEM, &Tessel_handle::Detect_OEM,
     [](uint16_t s) -> std::shared_ptr<Handle_Framework> {
         // Shares Tessel_handle with the plain Tessel row; the type passed here and the true flags
         // below select the OEM variant.
         return std::make_shared<Tessel_handle>(s, T::Tessel_OEM);
     },
     [](uint16_t s) { create_simulated_tessel(s, true); },
     [](uint16_t s, uint16_t v, const Configs& c) { create_simulated_tessel(s, v, c, true); },
     [](uint16_t s) { return remove_simulated_tessel(s, true); }},
    {T::QOZ, &QOZ_handle::Detect,
     [](uint16_t s) -> std::shared_ptr<Handle_Framework> {
         // This family's handle takes the OEM flag itself instead of an instrument type.
         return std::make_shared<QOZ_handle>(s, false);
     },
     [](uint16_t s) { create_simulated_qoz(s, kQozDefaultVersion, Configs{0}, false); },
     [](uint16_t s, uint16_t v, const Configs& c) { create_simulated_qoz(s, v, c, false); },
     [](uint16_t s) { return remove_simulated_qoz(s, false); }},
    {T::QOZ_OEM, &QOZ_handle::Detect_OEM,
     [](uint16_t s) -> std::shared_ptr<Handle_Framework> {
         return std::make_shared<QOZ_handle>(s, true);
     },
     [](uint16_t s) { create_simulated_qoz(s, kQozDefaultVersion, Configs{0}, true); },
     [](uint16_t s, uint16_t v, const Configs& c) { create_simulated_qoz(s, v, c, true); },
     [](uint16_t s) { return remove_simulated_qoz(s, true); }},
}};

}  // namespace

// The reference is to a constant with static storage, so callers may keep it and the rows'
// addresses.
const std::array<DetectorRow, 9>& detector_table() { return kTable; }

const DetectorRow* detector_row(kvn_INSTRUMENT_TYPE type) {
    // A linear search is enough for nine rows, and since no type occurs twice, the first match is
    // the only one.
    for (const DetectorRow& row : kTable) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

// Works per family, not per row: six calls cover the nine types. A new family therefore needs its
// own call here in addition to its row.
void remove_all_simulators() {
    remove_all_simulated_qpc();
    remove_all_simulated_snb();
    remove_all_simulated_tessel();
    remove_all_simulated_zdr();
    remove_all_simulated_qvs();
    remove_all_simulated_qoz();
}

}  // namespace kvn
