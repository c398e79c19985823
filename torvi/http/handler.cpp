/*
 * The default credential check accepts every request unless a subclass overrides it.
 */
#include "torvi/http/handler.hpp"

namespace Torvi { namespace HTTP {

bool Handler::check_credentials(Poco::Net::HTTPServerRequest&) { return true; }

}} // namespace Torvi::HTTP
