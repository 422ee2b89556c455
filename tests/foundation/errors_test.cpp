/*
 * Pins the texts and type relations of the error layer. Codes and exceptions are streamed through
 * one helper and compared with the exact log names, while the two detail functions are checked
 * against tables of code, instrument type and text. The last test looks at inheritance instead: it
 * makes sure that a handler for sdk_error lets the exceptions without a result code pass.
 */
#include "foundation/errors.h"

#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>

namespace kvn {
namespace {

// Works for codes and exceptions alike, since it needs only a stream operator for the type.
template <class T>
std::string printed(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

TEST(ErrorCodeNames, EveryCodePrintsTheNameTheLogUses) {
    // The position in this array is the numeric code, so the order matters: index 8 must be
    // "Wrong_parameter". A new code needs its name here and a higher loop bound below.
    const char* names[] = {"OK",
                           "USB_error",
                           "Wrong_command",
                           "No_module_at_index",
                           "Wrong_module",
                           "Module_is_sleep",
                           "Master_error",
                           "Failed_init_all_instr",
                           "Wrong_parameter",
                           "Overpressure",
                           "Underpressure",
                           "No_instr_found",
                           "No_modules_found",
                           "No_pressure_controller_found",
                           "Calibrating",
                           "Dll_dependency_error",
                           "Processing"};
    for (int code = 0; code <= 16; ++code) {
        EXPECT_EQ(printed(static_cast<kvn_ERROR_CODE>(code)), names[code]) << code;
    }
}

TEST(ErrorCodeNames, ValuesOutsideTheTablePrintAsSignedNumbers) {
    // One past the last named code, and one below the first: both must miss the name table and
    // show the number, with its sign.
    EXPECT_EQ(printed(static_cast<kvn_ERROR_CODE>(17)), "Unknown error code (17)");
    EXPECT_EQ(printed(static_cast<kvn_ERROR_CODE>(-1)), "Unknown error code (-1)");
}

TEST(ErrorCodeNames, ExceptionsPrintTheirCodeAndMessage) {
    EXPECT_EQ(printed(sdk_error(kvn_ERROR_CODE::Calibrating)), "Calibrating");
    EXPECT_EQ(printed(sdk_error_message(kvn_ERROR_CODE::Wrong_parameter, "abc")),
              "Wrong_parameter: abc");
    // The message may come as a literal or as a std::string; both print after the code name, a
    // colon and a space.
    EXPECT_EQ(printed(sdk_error_message(kvn_ERROR_CODE::Wrong_parameter, std::string("x y"))),
              "Wrong_parameter: x y");
}

// Each code is tried with several instrument types and must give the same text every time. Codes
// without a text of their own, such as 1, 15 and 17, fall back to "Unknown error".
TEST(ErrorDetails, StandardDetailTextsIgnoreTheInstrumentType) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {{0, "Unknown error"},
                 {1, "Unknown error"},
                 {2, "Unavailable functionality"},
                 {3, "There is no module at this index"},
                 {4, "Unavailable functionality"},
                 {5, "Module is in sleep mode"},
                 {8, "Parameter is out of range"},
                 {12, "There is no module at this index"},
                 {13, "There is no module at this index"},
                 {14, "Sensor is calibrating"},
                 {15, "Unknown error"},
                 {16, "Switch is currently changing position"},
                 {17, "Unknown error"}};
    for (const auto& c : cases) {
        for (int type : {0, 1, 4, 9}) {
            EXPECT_EQ(GetErrorDetail(static_cast<kvn_ERROR_CODE>(c.code),
                                     static_cast<kvn_INSTRUMENT_TYPE>(type)),
                      c.text)
                << c.code << " / " << type;
        }
    }
}

// The same code can mean different things here: code 2 is "Wrong channel" for types 1 and 2, "No
// rheocell found" for type 3 and "Wrong command was sent" for type 4. A pair without a text gives
// an empty string, as code 3 does with type 1, not the "Unknown error" of the standard texts.
TEST(ErrorDetails, HandleDetailTextsDependOnTheFamily) {
    struct Case {
        int code;
        int type;
        const char* text;
    } cases[] = {
        {0, 6, "OK"},
        {1, 5, "USB connection not initialized or closed"},
        {2, 1, "Wrong channel"},
        {2, 2, "Wrong channel"},
        {2, 3, "No rheocell found"},
        {3, 3, "Rheocell does not support calibration table"},
        {2, 4, "Wrong command was sent"},
        {3, 7, "There is no module at this index"},
        {4, 4, "Wrong used module"},
        {5, 7, "Module is in sleep mode"},
        {6, 4, "Wrong hardware setup"},
        {3, 1, ""},
        {2, 6, ""},
        {8, 4, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetHandleErrorDetail(static_cast<kvn_ERROR_CODE>(c.code),
                                       static_cast<kvn_INSTRUMENT_TYPE>(c.type)),
                  c.text)
            << c.code << " / " << c.type;
    }
}

TEST(ErrorTypes, DatalessExceptionsAreNotResultCodes) {
    // Code that catches sdk_error must not swallow these.
    static_assert(!std::is_base_of_v<sdk_error, initialization_timeout_error>);
    static_assert(!std::is_base_of_v<sdk_error, connection_lost_error>);
    static_assert(!std::is_base_of_v<sdk_error, missing_channel_error>);
    static_assert(!std::is_base_of_v<sdk_error, connection_failed_error>);
    bool caught_as_sdk_error = false;
    // The inner handler would set the flag if the exception were an sdk_error. The outer one takes
    // it as a std::exception, so that it does not leave the test and the flag can still be
    // checked.
    try {
        try {
            throw initialization_timeout_error();
        } catch (const sdk_error&) {
            caught_as_sdk_error = true;
        }
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(caught_as_sdk_error);
}

}  // namespace
}  // namespace kvn
