#include "qel/report/localization.hpp"

#include <locale>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace QEL { namespace Utils {

const char* const time_format = "%d/%b %H:%M:%S";

const std::vector<std::string>& short_month_names() {
    static const std::vector<std::string> names{"Jan", "Fev", "Mar", "Abr", "Mai", "Jun",
                                                "Jul", "Ago", "Set", "Out", "Nov", "Dez"};
    return names;
}

namespace {

std::locale environment_locale() {
    try {
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

} // namespace

void configure_localization(std::ios& stream) {
    // The locale owns the facet (reference count 0).
    auto* facet = new boost::posix_time::time_facet(time_format);
    facet->short_month_names(short_month_names());
    stream.imbue(std::locale(environment_locale(), facet));
}

}} // namespace QEL::Utils
