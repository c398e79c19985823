#pragma once
#include "torvi/exception.hpp"

namespace Torvi { namespace Telnet {

// An error of the telnet layer (a connection that ended during the opening
// negotiation); what() gives its text.
class Exception : public Torvi::Exception {
public:
    using Torvi::Exception::Exception;
};

}} // namespace Torvi::Telnet
