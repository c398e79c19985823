#pragma once
#include <iosfwd>
#include <vector>

namespace QEL { namespace DB { namespace Model {
class Log;
}}} // namespace QEL::DB::Model

namespace QEL { namespace Report {

// Log entries as a bordered table of timestamp and message, in vector order.
// The stream is localised first; messages are written byte for byte.
class Log {
public:
    static void print(std::ostream& os, const std::vector<DB::Model::Log>& logs);
};

}} // namespace QEL::Report
