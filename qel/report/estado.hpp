#pragma once
#include <iosfwd>

namespace QEL {
namespace DB { namespace Model {
class Equipamento;
}} // namespace DB::Model
namespace Server {
class Config;
}
} // namespace QEL

namespace QEL { namespace Report {

// The state of the UPS as plain text: identification, configuration, the
// server's serial port and the current accumulated reading.
class Estado {
public:
    // `equipamento` must have its modelo_id and configuracao_equipamento_id
    // loaded; they are only read, never loaded here, so the caller decides
    // when the database is touched. An unloaded one throws QEL::DB::Exception
    // "Cannot load object; container is read-only" after the whole lines
    // already written. Labels are right-aligned to `width` (30 for the
    // console and the status page, 0 for the e-mail body). The stream is left
    // in fixed notation and localised; every line is flushed.
    static void print(std::ostream& os, const DB::Model::Equipamento& equipamento, const Server::Config& config,
                      int width);
};

}} // namespace QEL::Report
