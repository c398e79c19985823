/*
 * Builds the locales that reports use. The environment's locale gets a Boost time facet with
 * Portuguese month names. The result is cached under a mutex and rebuilt only when the locale
 * variables change. The history and CSV variants add on top a facet whose format includes the
 * year.
 */
#include "qel/report/localization.hpp"

#include <cstdlib>
#include <locale>
#include <mutex>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace QEL { namespace Utils {

const char* const time_format = "%d/%b %H:%M:%S";
const char* const time_format_with_year = "%d/%m/%Y %H:%M:%S";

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
        // A locale name that is not installed makes std::locale("") throw, so the classic locale
        // is used instead.
        return std::locale::classic();
    }
}

// What names the environment's locale; the built locale is kept until this
// changes, since building it on every page costs more than the page itself.
std::string environment_key() {
    std::string key;
    // Each value is followed by '\n', so a value cannot slide into its neighbour. An unset
    // variable and an empty one give the same key.
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LC_CTYPE", "LC_COLLATE", "LC_MONETARY",
                             "LC_MESSAGES", "LANG", "LOCPATH"}) {
        const char* value = std::getenv(name);
        key += value ? value : "";
        key += '\n';
    }
    return key;
}

std::locale localized() {
    static std::mutex mutex;
    static std::string key;
    static std::locale cached = std::locale::classic();
    static bool built = false;
    std::lock_guard<std::mutex> lock(mutex);
    const std::string now = environment_key();
    if (!built || now != key) {
        // The locale owns the facet (reference count 0).
        auto* facet = new boost::posix_time::time_facet(time_format);
        facet->short_month_names(short_month_names());
        cached = std::locale(environment_locale(), facet);
        key = now;
        built = true;
    }
    // The locale is returned while the lock is held, and the caller gets its own copy.
    return cached;
}

} // namespace

void configure_localization(std::ios& stream) { stream.imbue(localized()); }

namespace {

struct VirgulaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    std::string do_grouping() const override { return ""; }
};

std::locale with_year(const std::locale& base) {
    // This facet replaces the time facet of `base`. %m is numeric, so no month names are needed.
    auto* facet = new boost::posix_time::time_facet(time_format_with_year);
    return std::locale(base, facet);
}

} // namespace

void configure_history_localization(std::ios& stream) { stream.imbue(with_year(localized())); }

void configure_csv_localization(std::ios& stream) {
    // The classic base ignores the environment: 1234.5 always prints as "1234,5", without a
    // thousands separator.
    stream.imbue(with_year(std::locale(std::locale::classic(), new VirgulaDecimal)));
}

}} // namespace QEL::Utils
