#pragma once
#include <cstdint>
#include <map>

// The telnet codes this layer knows (RFC 854, RFC 855 and the option RFCs),
// each table mapping the byte on the wire to the program's code. Bytes that
// are in no table are not telnet to this layer: the parser drops them.
namespace Torvi { namespace Telnet {

using Byte = std::uint8_t;

constexpr Byte IAC = 255;

// The negotiation verbs.
enum class OperationCode { WILL = 1, WONT = 2, DO = 3, DONT = 4 };

// Commands after IAC.
enum class CommandCode {
    SE = 1,
    NOP = 2,
    DATA_MARK = 3,
    BREAK = 4,
    INTERRUPT_PROCESS = 5,
    ABORT_OUTPUT = 6,
    ARE_YOU_THERE = 7,
    ERASE_CHARACTER = 8,
    ERASE_LINE = 9,
    GO_AHEAD = 10,
    SB = 11,
};

// The options the layer knows.
enum class OptionCode {
    SUPPRESS_GO_AHEAD = 1,
    STATUS = 2,
    ECHO = 3,
    TIMING_MARK = 4,
    TERMINAL_TYPE = 5,
    WINDOW_SIZE = 6,
    TERMINAL_SPEED = 7,
    REMOTE_FLOW_CONTROL = 8,
    LINEMODE = 9,
    ENVIRONMENT_VARIABLES = 10,
    NEW_ENVIRONMENT = 11,
};

const std::map<Byte, OperationCode>& operation_codes();
const std::map<Byte, CommandCode>& command_codes();
const std::map<Byte, OptionCode>& option_codes();

// The byte of a code, found by searching its table (0 for a code that is
// not in it).
Byte byte_of(OperationCode code);
Byte byte_of(CommandCode code);
Byte byte_of(OptionCode code);

}} // namespace Torvi::Telnet
