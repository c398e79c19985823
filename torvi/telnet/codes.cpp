/*
 * Holds the three byte-to-code tables, each built once on its first call as a function-local
 * static, and finds the byte of a code by scanning its table for a matching value.
 */
#include "torvi/telnet/codes.hpp"

namespace Torvi { namespace Telnet {

namespace {

template <class Code>
Byte search(const std::map<Byte, Code>& table, Code code) {
    // Linear scan in byte order: byte_of(OperationCode::DO) passes 251 and 252 and returns 253.
    for (const auto& [byte, value] : table)
        if (value == code) return byte;
    // No table has the byte 0, so a 0 from here cannot be mistaken for a real entry.
    return 0;
}

} // namespace

const std::map<Byte, OperationCode>& operation_codes() {
    static const std::map<Byte, OperationCode> table{
        {251, OperationCode::WILL},
        {252, OperationCode::WONT},
        {253, OperationCode::DO},
        {254, OperationCode::DONT},
    };
    return table;
}

const std::map<Byte, CommandCode>& command_codes() {
    static const std::map<Byte, CommandCode> table{
        {240, CommandCode::SE},
        {241, CommandCode::NOP},
        {242, CommandCode::DATA_MARK},
        {243, CommandCode::BREAK},
        {244, CommandCode::INTERRUPT_PROCESS},
        {245, CommandCode::ABORT_OUTPUT},
        {246, CommandCode::ARE_YOU_THERE},
        {247, CommandCode::ERASE_CHARACTER},
        {248, CommandCode::ERASE_LINE},
        {249, CommandCode::GO_AHEAD},
        {250, CommandCode::SB},
    };
    return table;
}

const std::map<Byte, OptionCode>& option_codes() {
    // The written order does not matter, because std::map keeps the entries sorted by byte.
    static const std::map<Byte, OptionCode> table{
        {3, OptionCode::SUPPRESS_GO_AHEAD},
        {5, OptionCode::STATUS},
        {1, OptionCode::ECHO},
        {6, OptionCode::TIMING_MARK},
        {24, OptionCode::TERMINAL_TYPE},
        {31, OptionCode::WINDOW_SIZE},
        {32, OptionCode::TERMINAL_SPEED},
        {33, OptionCode::REMOTE_FLOW_CONTROL},
        {34, OptionCode::LINEMODE},
        {36, OptionCode::ENVIRONMENT_VARIABLES},
        {39, OptionCode::NEW_ENVIRONMENT},
    };
    return table;
}

Byte byte_of(OperationCode code) { return search(operation_codes(), code); }
Byte byte_of(CommandCode code) { return search(command_codes(), code); }
Byte byte_of(OptionCode code) { return search(option_codes(), code); }

}} // namespace Torvi::Telnet
