/*
 * Tests the range before narrowing, so -1 and 300 throw instead of wrapping.
 */
#include "model/controllers/byte_argument.h"

#include "foundation/errors.h"

namespace kvn {

uint8_t byte_argument(int64_t value) {
    if (value < 0 || value > UINT8_MAX) {
        throw_code(kvn_ERROR_CODE::Wrong_parameter);
    }
    return static_cast<uint8_t>(value);
}

}  // namespace kvn
